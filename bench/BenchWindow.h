#pragma once

#include "app/QuarnelProgram.h"
#include "link/ZelLinkCOM.h"
#include "platform/SerialPort.h"
#include "support/FakeLinks.h"

#include <QFile>
#include <QTemporaryDir>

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
            {Dir.filePath("Quarnel.ini"), Dir.filePath("Presets.qr"), Dir.filePath("Quarnel.log")});
        Main->show();
        Main->FormCreate();
    }
    ~TBenchWindow() { Main->close(); }
};
