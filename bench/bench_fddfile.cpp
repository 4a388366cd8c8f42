// The device-data file at the largest size the limits allow: 29,999 PLUs and
// 40,000 customers (with every other section filled as a device fills it),
// names at their full length. Save and load: time and peak heap.
//
// The argument is the share of the full size in percent; a load that takes
// time in proportion to the file shows the same time per entry at 50 % and
// at 100 %.
//
// Counters: file_MB, entries, ms_per_1k_entries, peak_heap_MB (the most heap
// held above the level before the call, Qt-free: every allocation of the
// process), peak_x_file (that peak over the file's size).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/HeapCounter.h"
#include "devicedata/FDDContainers.h"
#include "devicedata/FDData.h"
#include "platform/Cp1251.h"

namespace {

// At 100 % the file holds 29,999 + 40,000 = 69,999 counted entries. At 50 %, integer division
// gives 14,999 + 20,000 = 34,999.
constexpr int kMaxPlu = 29999;
constexpr int kMaxCustomers = 40000;
constexpr int kPluNameLength = 72;
constexpr int kCustomerNameLength = 50;

// A Cyrillic text of exactly n characters, varied by seed.
std::string Text(int n, int seed) {
    static const char* const kWords[] = {"Хляб", "Мляко", "Сирене", "Кафе",   "Вода",  "Баничка",
                                         "Ябълки", "Шоколад", "Бира", "Луканка", "Чай", "ООД"};
    // Appends words, starting at word seed mod 12, until the Windows-1251 form reaches n bytes. It
    // then cuts that form to exactly n bytes, one byte per character.
    std::string s;
    int k = seed;
    while (static_cast<int>(platform::Utf8ToCp1251(s).size()) < n) {
        if (!s.empty()) s += ' ';
        s += kWords[k++ % 12];
    }
    std::string cp = platform::Utf8ToCp1251(s).substr(0, static_cast<std::size_t>(n));
    // A cut that lands on the space between two words would end the text in a blank, so that blank
    // becomes a Cyrillic letter.
    if (cp.back() == ' ') cp.back() = 'А';
    return platform::Cp1251ToUtf8(cp);
}

std::string Digits(long long v, int width) {
    std::string s = std::to_string(v);
    // Left-pads with zeros to the width; a longer number is kept whole, never cut. For example,
    // Digits(7, 4) gives "0007".
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

// A writer holding a full device's data, scaled to percent of the limits.
std::unique_ptr<TFDDataWriter> FullWriter(int percent) {
    // Only the PLU and customer sections scale with percent. Info, pay types, ad lines, operators,
    // departments and the flag list are filled to the same size at every percent.
    auto w = std::make_unique<TFDDataWriter>(TFDDataWriter::wmSaveFile, "");
    auto info = std::make_unique<TFDD_Info>();
    info->FD_Model = "DEMO ETR-01";
    info->GPRS_Model = "GPRS-M1";
    info->FD_Serial = "DT448967";
    info->GPRS_Serial = "1234567890";
    info->FD_MFM = "02448967";
    info->GPRS_Version = "3.1811.0.2";
    info->SIM_IMSI = "284011234567890";
    info->SIM_ICC = "8935901234567890123";
    info->FD_LineLength = 42;
    w->AddData(std::move(info));

    auto pay = std::make_unique<TFDD_PayTypes>();
    pay->NameLength = 20;
    pay->Version = 1;
    pay->MaxCount = 11;
    for (int i = 1; i <= 11; ++i) pay->Add({static_cast<std::uint8_t>(i), Text(20, i), static_cast<std::uint8_t>(i), 0});
    w->AddData(std::move(pay));

    auto adv = std::make_unique<TFDD_AdvLines>();
    adv->NameLength = 42;
    adv->Version = 1;
    adv->MaxCount = 10;
    for (int i = 1; i <= 10; ++i) adv->Add({static_cast<std::uint8_t>(i), Text(42, i), 3});
    w->AddData(std::move(adv));

    auto ops = std::make_unique<TFDD_Operators>();
    ops->NameLength = 30;
    ops->Version = 1;
    ops->MaxCount = 30;
    for (int i = 1; i <= 30; ++i) {
        TFD_Cashier c;
        c.Number = i;
        c.Name = Text(30, i);
        c.Password = Digits(i, 4);
        c.Flags = 5;
        ops->Add(c);
    }
    w->AddData(std::move(ops));

    auto deps = std::make_unique<TFDD_SubGroups>();
    deps->NameLength = 40;
    deps->Version = 1;
    deps->MaxCount = 100;
    for (int i = 1; i <= 100; ++i) {
        TFD_Department d;
        d.Number = i;
        d.Name = Text(40, i);
        d.Price = i * 1.25;
        d.Group = 1 + i % 30;
        d.TaxGroup = 1 + i % 8;
        d.PayType = 1;
        d.Flags = 0x21;
        d.Extra1 = "0";
        d.Extra2 = "0";
        deps->Add(d);
    }
    w->AddData(std::move(deps));

    auto yesNo = std::make_unique<TFDD_BoolParams>();
    for (int i = 0; i < 16; ++i) yesNo->Add(static_cast<std::uint8_t>(i % 2));
    w->AddData(std::move(yesNo));

    auto plu = std::make_unique<TFDD_Plues>();
    plu->NameLength = kPluNameLength;
    plu->Version = 1;  // text-form records: every field, and more than 5001 entries read back
    plu->MaxCount = kMaxPlu;
    // Integer division: percent 50 gives 29999 * 50 / 100 = 14,999 PLUs.
    const int plus = kMaxPlu * percent / 100;
    for (int i = 1; i <= plus; ++i) {
        TFD_PLU p;
        p.Form = 1;
        p.Number = i;
        p.Name = Text(kPluNameLength, i);
        p.Price = (i % 100000) / 100.0;
        p.Group = 1 + i % 30;
        p.Department = 1 + i % 100;
        p.TaxGroup = 1 + i % 8;
        p.PayType = 1 + i % 11;
        p.Flags = 0x21;
        // Ten EAN-13 codes: as many as a load keeps.
        for (int b = 0; b < 10; ++b) {
            if (b) p.Barcodes += ',';
            // Each code is "380" plus i * 10 + b padded to 10 digits, which makes 13 characters
            // and is distinct across all PLUs. For example, PLU 12 with b = 3 gives "380" +
            // "0000000123".
            p.Barcodes += "380" + Digits(static_cast<long long>(i) * 10 + b, 10);
        }
        p.DepExtra = "0";
        p.Extra1 = "0";
        p.Extra2 = "0";
        plu->Add(p);
    }
    w->AddData(std::move(plu));

    auto cust = std::make_unique<TFDD_Customers>();
    cust->NameLength = kCustomerNameLength;
    cust->Version = 1;
    cust->MaxCount = kMaxCustomers;
    const int customers = kMaxCustomers * percent / 100;
    for (int i = 1; i <= customers; ++i) {
        TFD_Customer c;
        c.Form = 1;
        c.Number = i;
        c.Name = Text(kCustomerNameLength, i);
        // For example, customer 1 gives "BG" + "0000200000001".
        c.EIK = "BG" + Digits(200000000 + i, 13);
        c.Extra = Digits(i, 15);
        // Offsetting the seed shifts the word cycle, so the addresses and MOL differ from the
        // name.
        c.Address1 = Text(kCustomerNameLength, i + 3);
        c.Address2 = Text(kCustomerNameLength, i + 7);
        c.MOL = Text(kCustomerNameLength, i + 11);
        cust->Add(c);
    }
    w->AddData(std::move(cust));
    return w;
}

// The pid and percent in the name keep concurrent runs, and the 50 % and 100 % cases, from sharing
// a file.
std::string TempFile(int percent) {
    return (std::filesystem::temp_directory_path() /
            ("fddfile-bench-" + std::to_string(::getpid()) + "-" + std::to_string(percent) + ".ini"))
        .string();
}

void SetCounters(benchmark::State& state, const std::string& path, int entries, std::int64_t peak, double seconds) {
    const double fileBytes = static_cast<double>(std::filesystem::file_size(path));
    state.counters["file_MB"] = fileBytes / 1e6;
    state.counters["entries"] = entries;
    const double perCall = seconds / static_cast<double>(state.iterations());
    // Seconds per call scaled to a thousand entries. For example, 0.7 s per call over 69,999
    // entries gives 700 / 69.999, about 10 ms.
    state.counters["ms_per_1k_entries"] = perCall * 1e3 / (static_cast<double>(entries) / 1000.0);
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_x_file"] = static_cast<double>(peak) / fileBytes;
}

void BM_FDDFileSave(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    const auto writer = FullWriter(percent);
    const std::string path = TempFile(percent);
    std::int64_t peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        // ResetPeak lowers the peak to the live level, and the peak is then taken above live0.
        // This means the writer built before the loop does not count, only what one save allocates
        // on top. peak keeps the largest across iterations.
        const std::int64_t live0 = bench::heap::Live();
        bench::heap::ResetPeak();
        const auto t0 = std::chrono::steady_clock::now();
        writer->SaveToFile(path);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peak = std::max(peak, bench::heap::Peak() - live0);
    }
    // Uses the same integer division as FullWriter, so the count matches the entries actually
    // added.
    const int entries = kMaxPlu * percent / 100 + kMaxCustomers * percent / 100;
    SetCounters(state, path, entries, peak, seconds);
    std::filesystem::remove(path);
}
BENCHMARK(BM_FDDFileSave)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FDDFileLoad(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    const std::string path = TempFile(percent);
    // The file is written once, before the loop, outside both the timing and the heap window.
    FullWriter(percent)->SaveToFile(path);
    std::int64_t peak = 0;
    int loaded = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::int64_t live0 = bench::heap::Live();
        bench::heap::ResetPeak();
        const auto t0 = std::chrono::steady_clock::now();
        // Constructing the writer is inside the timed section and the heap window.
        TFDDataWriter w(TFDDataWriter::wmLoadFile, path);
        w.LoadFromFile(path);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peak = std::max(peak, bench::heap::Peak() - live0);
        const auto* plu = w.FindData<TFDD_Plues>();
        const auto* cust = w.FindData<TFDD_Customers>();
        // Keeps the count from the last pass; a section missing from the loaded data counts as 0.
        loaded = (plu ? plu->Count() : 0) + (cust ? cust->Count() : 0);
    }
    const int entries = kMaxPlu * percent / 100 + kMaxCustomers * percent / 100;
    // A mismatch marks the run as failed, but the counters are still filled and the file removed.
    if (loaded != entries) state.SkipWithError("the load did not give back every entry");
    SetCounters(state, path, entries, peak, seconds);
    std::filesystem::remove(path);
}
BENCHMARK(BM_FDDFileLoad)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
