// The device-file text records: the five parsers, their writers and the
// escapes of text fields.
//
// Input: one byte choosing the record kind, one byte for the record's key
// number, then the record text as the device file holds it (Windows-1251).
//
// Properties: a parser either succeeds, leaving LastError alone, or fails
// with its kind's text, the key and a line break; a writer either refuses
// with an abort (its range checks) or writes lines that parse back into a
// record that writes the same text again (so nothing in a field can add a
// field or a line) and whose text fields are those first read (so no byte of
// a field is lost on the way; the PLU's department extra loses only its
// outer blanks); an escaped text holds no separator or line break and reads
// back as the text, unless the text itself held an escape.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "devicelink/EAbort.h"
#include "platform/AsciiText.h"
#include "platform/Cp1251.h"

using namespace fuzzsupport;

namespace {

const char* const kSentinel = "untouched";

template <class Rec>
using Parser = bool (TFDComm::*)(std::int32_t, const std::string&, Rec&);
template <class Rec>
using Writer = std::string (*)(const Rec&);

// Writes the record; "" with refused = true when a range check refused it.
template <class Rec>
std::string Write(Writer<Rec> writer, const Rec& rec, bool& refused) {
    refused = false;
    try {
        return writer(rec);
    } catch (const EAbort& e) {
        FUZZ_CHECK(std::string(e.what()).size() > 0, "a refusal without a message");
        refused = true;
        return {};
    }
}

// The text fields a record read from its own written text must give back.
std::string Fields(const TFD_Cashier& r) { return r.Name + "|" + r.Password; }
std::string Fields(const TFD_Department& r) { return r.Name + "|" + r.Extra1 + "|" + r.Extra2; }
std::string Fields(const TFD_Payment& r) { return r.Name; }
std::string Fields(const TFD_PLU& r) {
    const std::string depExtra(platform::TrimSpaces(r.DepExtra));
    return r.Name + "|" + r.Barcodes + "|" + depExtra + "|" + r.Extra1 + "|" + r.Extra2;
}
std::string Fields(const TFD_Customer& r) {
    return r.Extra + "|" + r.Name + "|" + r.EIK + "|" + r.Address1 + "|" + r.Address2 + "|" + r.MOL;
}

template <class Rec>
void Check(TFDComm& link, Parser<Rec> parser, Writer<Rec> writer, const char* wrap, std::int32_t no,
           const std::string& text) {
    Rec rec;
    link.LastError = kSentinel;
    const bool ok = (link.*parser)(no, text, rec);
    if (!ok) {
        const std::string head = std::string(wrap) + std::to_string(no) + "\r\n";
        FUZZ_CHECK(StartsWith(link.LastError, head) && link.LastError.size() > head.size(), link.LastError);
        return;
    }
    FUZZ_CHECK(link.LastError == kSentinel, link.LastError);
    FUZZ_CHECK(rec.Form == 1, std::to_string(rec.Form));

    bool refused = false;
    const std::string first = Write(writer, rec, refused);
    if (refused || first.empty()) return;
    // Every line the writer makes ends with CR LF and holds no other break.
    std::size_t pos = 0;
    while (pos < first.size()) {
        const std::size_t end = first.find("\r\n", pos);
        FUZZ_CHECK(end != std::string::npos, Printable(first));
        const std::string line = first.substr(pos, end - pos);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, Printable(first));
        pos = end + 2;
    }

    Rec again;
    link.LastError = kSentinel;
    FUZZ_CHECK((link.*parser)(no, first, again), "its own text does not parse: " + link.LastError + "\n" + Printable(first));
    FUZZ_CHECK(Fields(again) == Fields(rec), Printable(Fields(rec)) + "\n  read back as\n  " + Printable(Fields(again)));
    const std::string second = Write(writer, again, refused);
    FUZZ_CHECK(!refused, "a record read from its own text is refused");
    FUZZ_CHECK(second == first, Printable(first) + "\n  became\n  " + Printable(second));
}

void CheckEscapes(const std::string& text) {
    const std::string esc = TFDComm::EscapeText(text);
    FUZZ_CHECK(esc.find_first_of(",\r\n<>&") == std::string::npos, Printable(esc));
    // "^" starts an escape only before a known name and ";": a text that
    // holds none reads back unchanged.
    bool holdsEscape = false;
    for (const char* name : {"^xa;", "^xd;", "^x2c;", "^lt;", "^gt;", "^amp;"}) {
        const std::string n(name);
        for (std::size_t i = 0; i + n.size() <= text.size() && !holdsEscape; ++i) {
            bool same = true;
            for (std::size_t k = 0; k < n.size() && same; ++k) {
                char c = text[i + k];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                same = c == n[k];
            }
            holdsEscape = same;
        }
    }
    const std::string back = TFDComm::UnescapeText(esc);
    if (!holdsEscape) FUZZ_CHECK(back == text, Printable(text) + " -> " + Printable(back));
    // Reading never makes a text longer.
    FUZZ_CHECK(TFDComm::UnescapeText(text).size() <= text.size(), Printable(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t kind = data[0] % 6;
    // Key numbers around the ranges the writers accept.
    const std::int32_t no = static_cast<std::int32_t>(data[1] % 40) - 2;
    const std::string text = platform::Cp1251ToUtf8(
        std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    TFDComm link("", 0);

    switch (kind) {
        case 0:
            Check<TFD_Cashier>(link, &TFDComm::ParseCashier, &TFDComm::FormatCashier,
                               "Невалиден данни от ФУ за касиер: ", no, text);
            break;
        case 1:
            Check<TFD_Department>(link, &TFDComm::ParseDepartment, &TFDComm::FormatDepartment,
                                  "Невалиден данни от ФУ за департамент: ", no, text);
            break;
        case 2:
            Check<TFD_Payment>(link, &TFDComm::ParsePayment, &TFDComm::FormatPayment,
                               "Невалиден данни от ФУ за плащане: ", no, text);
            break;
        case 3:
            Check<TFD_PLU>(link, &TFDComm::ParsePlu, &TFDComm::FormatPlu, "Невалиден данни от ФУ за артикул: ", no,
                           text);
            break;
        case 4:
            Check<TFD_Customer>(link, &TFDComm::ParseCustomer, &TFDComm::FormatCustomer,
                                "Невалиден данни от ФУ за клиент: ", no, text);
            break;
        case 5:
            CheckEscapes(text);
            break;
    }
    return 0;
}
