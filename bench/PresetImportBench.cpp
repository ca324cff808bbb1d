// Importing a preset text into a store that holds many presets, as
// quarnel-cli presets import and the window's Import... do it: read the
// text, check it, find the names stored already, rewrite the store.
// The store file is written twice per import (backup and new content), so
// the time grows with the store's size however the records are placed.
#include "app/PresetRecordText.h"
#include "app/PresetStore.h"
#include "setup/CommonFrameRecords.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string NameOf(size_t Number, const char* Tail = "")
{
    char name[40];
    std::snprintf(name, sizeof name, "Preset %07zu%s", Number, Tail);
    return name;
}

// A preset file of Count records, in name order, as a store that grew by
// saves holds them.
void WriteStore(const std::string& FileName, size_t Count)
{
    TKalvexProSetupRecord setup;
    setup.LoadDefaults();
    const auto bytes = setup.ToBytes();
    QByteArray content;
    content.reserve(static_cast<qsizetype>(Count * TPresetRecord::Size));
    for (size_t i = 0; i < Count; ++i) {
        const TPresetRecord r = TPresetRecord::Make(NameOf(i), i % 2 ? 33 : 34, bytes);
        content.append(reinterpret_cast<const char*>(r.Raw.data()), TPresetRecord::Size);
    }
    QFile file(QString::fromStdString(FileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        std::abort();
}

// The text of Count new presets whose names fall between the stored ones,
// spread over the whole store.
std::string NewPresetsText(size_t Count, size_t Stored)
{
    TKalvexProSetupRecord setup;
    setup.LoadDefaults();
    std::vector<TPresetRecord> records;
    for (size_t i = 0; i < Count; ++i)
        records.push_back(TPresetRecord::Make(NameOf(Stored * i / Count, " new"), 34, setup.ToBytes()));
    return PresetRecordsText(records);
}

void WriteText(const std::string& FileName, const std::string& Text)
{
    if (SavePresetText(FileName, Text, {}).Outcome != TChosenFileWrite::Written)
        std::abort();
}

// One import as the command line does it, from the file to the rewritten store.
void Import(TPresetStore& Store, const std::string& TextFile)
{
    std::string text;
    if (!LoadPresetText(TextFile, text).empty())
        std::abort();
    const TPresetRecordImport import = PresetRecordsOfText(text);
    if (!import.Ok())
        std::abort();
    benchmark::DoNotOptimize(import.NamesIn(Store.Records()));
    Store.Import(import.Records);
}

} // namespace

// Ten presets imported into a store of state.range(0) presets; they replace
// themselves after the first round, so every round finds the same store.
static void BM_ImportTenIntoStore(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto stored = static_cast<size_t>(state.range(0));
    const std::string storeFile = dir.filePath("Presets.qr").toStdString();
    const std::string textFile = dir.filePath("new.txt").toStdString();
    WriteStore(storeFile, stored);
    WriteText(textFile, NewPresetsText(10, stored));
    TPresetStore store(storeFile);
    for (auto _ : state)
        Import(store, textFile);
    state.counters["stored"] = static_cast<double>(stored);
}
BENCHMARK(BM_ImportTenIntoStore)->Arg(10000)->Arg(40000)->Arg(400000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export of a large store imported into an empty one: a text of
// state.range(0) presets, read, checked and stored in one run.
static void BM_ImportLargeText(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto count = static_cast<size_t>(state.range(0));
    const std::string storeFile = dir.filePath("Presets.qr").toStdString();
    const std::string textFile = dir.filePath("all.txt").toStdString();
    WriteStore(storeFile, count);
    const std::string text = PresetRecordsText(TPresetStore(storeFile).Records());
    WriteText(textFile, text);
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["bytes_per_preset"] = static_cast<double>(text.size()) / static_cast<double>(count);
    for (auto _ : state) {
        state.PauseTiming();
        WriteStore(storeFile, 0);
        state.ResumeTiming();
        TPresetStore store(storeFile);
        Import(store, textFile);
    }
}
BENCHMARK(BM_ImportLargeText)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) { return RunBenchmarks<QCoreApplication>(argc, argv); }
