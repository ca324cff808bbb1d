#pragma once

#include "app/PresetStore.h"
#include "app/QuarnelProgram.h"
#include "link/ZelLinkCOM.h"
#include "platform/SerialPort.h"
#include "setup/CommonFrameRecords.h"
#include "support/FakeLinks.h"

#include "BenchSupport.h"

#include <QApplication>

#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// The program's windows in a temporary folder with the settings file Ini,
// a preset file that Seed may fill, and COM1 at BusPath; shown and started.
struct TBenchWindow {
    QTemporaryDir Dir;
    std::unique_ptr<TMain> Main;

    TBenchWindow(const std::string& BusPath, const char* Ini,
        const std::function<void(const QString& PresetsFile)>& Seed = {})
    {
        QFile ini(Dir.filePath("Quarnel.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(Ini);
        ini.close();
        QFile presets(Dir.filePath("Presets.qr"));
        presets.open(QIODevice::WriteOnly);
        presets.close();
        if (Seed)
            Seed(Dir.filePath("Presets.qr"));

        TSerialLinkOptions options;
        options.DevicePath = [BusPath](int Number) { return Number == 1 ? BusPath : std::string(); };
        options.OpenPort = OpenSerialPort;
        options.ProbePort = ProbeSerialPort;
        Main = CreateQuarnelWindows(std::make_unique<TZelLinkCOM>(nullptr, options), std::make_unique<TFakeUsbLink>(),
            {Dir.filePath("Quarnel.ini"), Dir.filePath("Presets.qr"), Dir.filePath("Quarnel.log"), {}});
        Main->show();
        Main->FormCreate();
    }
    ~TBenchWindow() { Main->close(); }
};

// The windows remembering Kalvex Pro and the preset Preset, which holds the
// default settings: ready for F5 as soon as the monitor is connected.
struct TKalvexProBenchWindow : TBenchWindow {
    TKalvexProBenchWindow(const std::string& BusPath, const std::string& Preset)
        : TBenchWindow(BusPath,
              ("[Application]\r\nRemember selected device=TRUE\r\nSelected device=Kalvex Pro\r\n"
               "Remember selected preset=TRUE\r\nSelected preset=" + Preset +
               "\r\n[Supported Devices]\r\nDevice ID 5=Tarvix 300\r\nDevice ID 32=Kalvex Vesk\r\n"
               "Device ID 34=Kalvex Pro\r\nDevice ID 90=Brannoc 12/25\r\n").c_str(),
              [Preset](const QString& PresetsFile) {
                  TKalvexProSetupRecord defaults;
                  defaults.LoadDefaults();
                  TPresetStore(PresetsFile.toStdString()).Save(Preset, 34, defaults.ToBytes());
              })
    {
    }

    // How many log lines end with Text.
    int LoggedCount(const QString& Text) const
    {
        int n = 0;
        for (QTextBlock b = Main->RichEdit->document()->begin(); b.isValid(); b = b.next())
            n += b.text().endsWith(": " + Text) ? 1 : 0;
        return n;
    }
    bool Logged(const QString& Text) const { return LoggedCount(Text) > 0; }
};

// Runs the benchmarks of a program that opens the windows: offscreen unless
// QT_QPA_PLATFORM says otherwise, with error boxes printed, not shown.
inline int RunWindowBenchmarks(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TMain::ErrorBox = [](QWidget*, const QString& Text) { fprintf(stderr, "Error box: %s\n", qPrintable(Text)); };
    return RunBenchmarks<QApplication>(argc, argv);
}
