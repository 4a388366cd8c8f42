#pragma once
// The device-data containers' base class and the worker that runs one long
// device or file operation in a thread of its own.
//
// Threads: the caller (the GUI thread) creates a writer, wires its events,
// adds containers and calls Start once. Start runs the first progress step in
// the caller's thread, then the worker thread runs Execute, fires exactly one
// of the completion and error events in the GUI thread (through the
// dispatcher's blocking call) and finally destroys the writer, its containers
// and, for a device writer, its link, in the worker thread. After Start the
// caller touches the writer only through the sender of its events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicedata/GuiDispatcher.h"
#include "devicelink/EAbort.h"

class TFDComm;
namespace platform {
class IniFile;
}

// Base of every device-data container.
class TFDData {
public:
    virtual ~TFDData() = default;
    // The number of progress steps that reading or writing this container
    // will take with the given link (which may be null).
    virtual std::int32_t GetStepCount(TFDComm* fdComm) = 0;
};

// Counts the writers in existence. A private base of the writer, so it is
// destroyed after everything the writer owns (containers, link).
class TFDWriterCounter {
protected:
    TFDWriterCounter();
    ~TFDWriterCounter();
};

class TFDDataWriter : private TFDWriterCounter {
public:
    using TNotifyEvent = std::function<void(TFDDataWriter* sender)>;

    // Modes.
    enum : std::uint8_t {
        wmRead = 0,      // read the containers from the device (a journal: read the KLEN)
        wmWrite = 1,     // write them to the device (a journal: print the KLEN)
        wmLoadFile = 2,  // load them from a device-data file
        wmSaveFile = 3,  // save them to a device-data file
    };

    // Created "suspended": no thread exists until Start. Events reach the GUI
    // thread through gui (null: they run directly in the worker thread);
    // ui answers the modem-password question of a device writer.
    TFDDataWriter(std::uint8_t mode, std::string fileName,
                  GuiDispatcher* gui = nullptr, UiServices* ui = nullptr);
    virtual ~TFDDataWriter();
    TFDDataWriter(const TFDDataWriter&) = delete;
    TFDDataWriter& operator=(const TFDDataWriter&) = delete;

    // ---- fields ----
    std::vector<std::unique_ptr<TFDData>> Items;  // the containers, owned, in the order added
    std::string ErrorText;                        // message of the failure that ended the job
    std::atomic<bool> Cancelled{false};           // the cancel request
    TNotifyEvent OnProgress;
    TNotifyEvent OnError;
    TNotifyEvent OnDone;
    std::uint8_t Mode;
    std::string FileName;
    std::int32_t TotalSteps = 0;  // planned steps (a plan, not a bound)
    std::int32_t StepNo = 0;      // steps taken, the one in Start included
    std::string StatusText;       // the phase under way

    void SetDispatcher(GuiDispatcher* gui) { Gui = gui; }
    void SetUiServices(UiServices* ui) { Ui = ui; }

    // ---- containers ----
    // The writer owns data from then on (null is ignored).
    void AddData(std::unique_ptr<TFDData> data);
    // The last container that is a T or derives from it; null when none.
    template <class T>
    T* FindData() const {
        T* found = nullptr;
        for (const auto& item : Items)
            if (auto* p = dynamic_cast<T*>(item.get())) found = p;
        return found;
    }
    // Null when index is negative or not below DataCount().
    TFDData* GetData(std::int32_t index) const;
    std::int32_t DataCount() const { return static_cast<std::int32_t>(Items.size()); }

    // ---- running ----
    // Once per writer, in the GUI thread: clears the cancel request, takes
    // the first progress step here, then starts the worker thread. From this
    // call on the writer frees itself; the caller must not delete it. A
    // failure of that first step does not escape: the worker reports it with
    // the error event and ends.
    void Start();
    // Asks the job to stop; the next progress step raises the user-cancel
    // abort.
    void Cancel() { Cancelled = true; }
    // One progress step: StepNo + 1, the progress event in the calling
    // thread, then the user-cancel abort when a cancel was requested.
    void StepIt();
    void DoError();
    void DoDone();

    // ---- lifetime of all writers ----
    // Writers that exist (created and not yet destroyed).
    static int LiveWriters();
    // Blocks until no writer exists or the timeout passes; true when none is
    // left. A waiting GUI thread must not do this while a job may still
    // need it (a job reaches the GUI thread for its events): call it after
    // the job's completion or error event, when only the writer's own
    // clean-up is left.
    static bool WaitForAllWriters(std::chrono::milliseconds timeout);

    // ---- device-data file (FDDFile.cpp) ----
    // Used by modes 2 and 3, by the save after a device read and by the load
    // before a device write. Failures are thrown as EAbort with the user
    // text. A load appends to the containers the writer already holds and
    // creates the missing ones; a save changes no container.
    void LoadFromFile(const std::string& fileName);
    // The file's lines (UTF-8), each item one line whatever it holds; null
    // is a caller error.
    void LoadFromStrings(const std::vector<std::string>* list);
    // The whole file's text (UTF-8): CR, LF and CR LF end a line, a NUL
    // ends the text.
    void LoadFromText(const std::string& text);
    void SaveToFile(const std::string& fileName);
    // Replaces the list's lines with the file's lines (UTF-8).
    void SaveToStrings(std::vector<std::string>* list) const;
    // Token := s up to the first delim, s := the rest after it; without a
    // delim the whole of s is the token and s becomes empty.
    static void ExtractToken(std::string& s, char delim, std::string& token);
    // Every "|" replaced by a blank.
    static std::string ReplaceDelimiter(const std::string& s);
    // At most the first ten comma-separated items.
    static std::string LimitCommaList(std::string s);

    static constexpr const char* kCancelText = "Операцията отказана от потребителя!";

protected:
    // The thread body. The base serves modes 2 and 3 (the device-data file);
    // the device writer overrides it.
    virtual void Execute();

    // Runs fn in the GUI thread while the worker waits; whatever fn threw is
    // thrown again here.
    void Synchronize(const std::function<void()>& fn);
    // Runs body, then the completion event through the synchronise call; a
    // failure of either (a raising completion handler included) becomes
    // ErrorText and the error event. Nothing escapes.
    void RunJob(const std::function<void()>& body);
    // The file modes of the base thread body: the file-name checks, then
    // LoadFromFile or SaveToFile; any other mode is an internal error.
    void ExecuteFileMode();

    GuiDispatcher* Gui = nullptr;
    UiServices* Ui = nullptr;

private:
    // Fills an INI object with fill, then the containers from it; both under
    // the load's failure handler.
    void LoadFromIni(const std::function<void(platform::IniFile&)>& fill);
    void ThreadMain();
    void FireError(const std::string& message);

    bool started_ = false;
    bool eventFired_ = false;          // the completion or error event has run
    std::exception_ptr startFailure_;  // what the first step in Start raised
};
