#include "link/ZelLinkCOM.h"

#include "common/SettingsFile.h"
#include "platform/Ftd2xx.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>

namespace {

// Ample for the longest frame (133 bytes, about 610 ms at 2400 baud) once
// the driver's queue has room.
constexpr int WriteTimeoutMs = 1000;
// A receive step takes at most this much of the input queue.
constexpr size_t ReadChunk = 256;

std::string PortNameOf(int Number) { return "COM" + std::to_string(Number); }

std::string Upper(std::string Text)
{
    for (auto& c : Text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Text;
}

struct TDefaultTtys {
    int First;
    int Last;
    const char* Prefix;
};
constexpr TDefaultTtys DefaultTtys[] = {
    {1, 4, "/dev/ttyS"},
    {5, 8, "/dev/ttyUSB"},
    {9, 10, "/dev/ttyACM"},
};

} // namespace

std::string ComDevicePath(int Number, const TComKeys& Keys, const TKitTtyTest& ServedByUsbLink)
{
    const auto key = Keys.find(PortNameOf(Number));
    if (key != Keys.end())
        return key->second;
    for (const auto& range : DefaultTtys)
        if (Number >= range.First && Number <= range.Last) {
            const std::string path = range.Prefix + std::to_string(Number - range.First);
            if (ServedByUsbLink && ServedByUsbLink(path))
                return {};
            // A device that a key gives to another port is that port's alone;
            // opening it twice would find it busy, held by ourselves.
            std::error_code ec;
            const auto canonical = std::filesystem::weakly_canonical(path, ec);
            for (const auto& [name, mapped] : Keys) {
                std::error_code mappedError;
                if (mapped == path || (!ec && std::filesystem::weakly_canonical(mapped, mappedError) == canonical && !mappedError))
                    return {};
            }
            return path;
        }
    return {};
}

TComKeys ReadComKeys(const std::string& SettingsFile)
{
    TSettingsLines application;
    try {
        application = LoadSettingsSection(SettingsFile, "Application");
    } catch (const ESettingsFileError&) {
        return {}; // no settings file: the default map
    }
    TComKeys keys;
    for (const std::string& line : application) {
        const std::string key = Upper(SettingsKey(line));
        // The first line of a key counts, as for every key of the file.
        if (key.size() > 3 && key.compare(0, 3, "COM") == 0 &&
            std::all_of(key.begin() + 3, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            keys.emplace(key, line.substr(line.find('=') + 1));
    }
    return keys;
}

TSerialLinkOptions DefaultSerialLinkOptions(const std::string& SettingsFile)
{
    const TComKeys keys = ReadComKeys(SettingsFile);
    const auto kits = UsbInterfaceKitTtys();
    const TKitTtyTest servedByUsbLink = [kits](const std::string& Path) {
        const auto slash = Path.find_last_of('/');
        return kits.count(slash == std::string::npos ? Path : Path.substr(slash + 1)) > 0;
    };
    return {[keys, servedByUsbLink](int Number) { return ComDevicePath(Number, keys, servedByUsbLink); },
            OpenSerialPort, ProbeSerialPort};
}

// ---------------------------------------------------------------------------

TReadThreadCOM::TReadThreadCOM(TSerialPort& Port, const std::string& PortID)
    : TReceiveThread(PortID), Port(Port)
{
    TLineSettings line;
    RunSetupSteps({
        {"Error retrieving communication time-out parameters!", [&] { return Port.GetTimeouts(SavedTimeouts); }},
        // Reads hand back at once whatever is buffered; poll() does the waiting.
        {"Error setting communication time-out parameters!",
         [&] { return Port.SetTimeouts(TSerialTimeouts::ReturnAtOnce()); }},
        {"Error retrieving communication control settings!", [&] { return Port.GetLineSettings(line); }},
        // The bus: 2400 baud, 8 data bits, even parity, one stop bit, and no
        // flow control: a port left with software flow control on (the
        // kernel's default for terminals) would swallow data bytes 17 and 19
        // and put bytes of its own on the bus.
        {"Error setting communication control settings!",
         [&] {
             line.BaudRate = 2400;
             line.DataBits = 8;
             line.Parity = TParity::Even;
             line.StopBits = 1;
             line.Flow = TFlowControl::None;
             return Port.SetLineSettings(line);
         }},
        // The bus adapters draw power from RTS and must see DTR low.
        {nullptr, [&] { Port.SetModemLines(true, false); return true; }},
        {"Error setting communication mask!", [&] { return Port.SetErrorWatch(true); }},
        // Woken once a frame has ended rather than at each of its bytes; a
        // port that cannot do so only costs more wake-ups.
        {nullptr, [&] { Port.SetWakeByte(TFrame::EndByte); return true; }},
        // Whatever came before we listened is dropped here, before Open
        // returns, so that a first request sent right after is not.
        {nullptr, [&] { return Port.Purge(true, true); }},
    });
}

TReadThreadCOM::~TReadThreadCOM() { Stop(); }

void TReadThreadCOM::ReleasePort()
{
    // A device that went away has no settings left to restore.
    if (DeviceGone)
        return;
    RunSetupSteps({
        {nullptr, [&] { Port.SetWakeByte(-1); return true; }},
        {"Error setting communication mask!", [&] { return Port.SetErrorWatch(false); }},
        {"Error restoring communication time-out parameters!", [&] { return Port.SetTimeouts(SavedTimeouts); }},
        {"Error clearing Buffers!", [&] { return Port.Purge(true, true); }},
    });
}

void TReadThreadCOM::Execute()
{
    ResetAssembly();
    while (!Terminated()) {
        short revents = 0;
        switch (WaitForInput(Port.Descriptor(), revents)) {
        case TWaitResult::Stopped:
            return;
        case TWaitResult::Failed:
            throw EGeneralCommError("Error while checking receiver status!");
        case TWaitResult::Ready:
            break;
        }
        if (revents & POLLNVAL)
            throw EGeneralCommError("Error in overlapped status operation!");
        if (revents & (POLLHUP | POLLERR)) {
            // The device went away: take what it left, then end quietly.
            while (ReceiveStep() == TStepResult::Received) {
            }
            DeviceGone = true;
            return;
        }
        if (ReceiveStep() == TStepResult::Gone) {
            DeviceGone = true;
            return;
        }
    }
}

TReadThreadCOM::TStepResult TReadThreadCOM::ReceiveStep()
{
    // A byte spoilt on the line spoils the frame it belongs to; whatever is
    // queued is dropped and the next start byte begins afresh.
    const auto dropInput = [this] {
        Port.Purge(true, false);
        ResetAssembly();
        return TStepResult::Dropped;
    };
    if (Port.TakeLineErrors().SpoilsInput())
        return dropInput();

    uint8_t buffer[ReadChunk];
    const TReadResult r = Port.Read(buffer, sizeof buffer);
    switch (r.Status) {
    case TReadStatus::Gone:
        return TStepResult::Gone;
    case TReadStatus::Failed:
        if (Terminated())
            return TStepResult::Nothing;
        throw EReadCommError("Error reading buffer!");
    case TReadStatus::LineError:
        return dropInput();
    case TReadStatus::Ok:
        break;
    }
    Feed(buffer, r.Count);
    return r.Count > 0 ? TStepResult::Received : TStepResult::Nothing;
}

// ---------------------------------------------------------------------------

TZelLinkCOM::TZelLinkCOM(QObject* Owner, TSerialLinkOptions LinkOptions)
    : TSerialLink(Owner), Options(std::move(LinkOptions))
{
    // A port that is there but cannot be opened now (refused, busy) is
    // listed all the same: it is tried again at every open, and its reason
    // reaches the operator; only a port that does not exist stays out.
    for (int n = 1; n <= 99; ++n) {
        const std::string name = PortNameOf(n);
        const std::string path = Options.DevicePath ? Options.DevicePath(n) : std::string();
        Paths[name] = path;
        if (!path.empty() && (IsOpen(name) || (Options.ProbePort && Options.ProbePort(path).Kind != TPortOpenFailure::Absent)))
            Ports.push_back(name);
        else if (!path.empty())
            Unlisted.push_back(name);
    }
}

void TZelLinkCOM::ListNewPorts()
{
    if (!Options.ProbePort)
        return;
    const auto number = [](const std::string& Name) { return std::stoi(Name.substr(3)); };
    for (auto it = Unlisted.begin(); it != Unlisted.end();) {
        if (Options.ProbePort(DevicePath(*it)).Kind == TPortOpenFailure::Absent) {
            ++it;
            continue;
        }
        const int n = number(*it);
        Ports.insert(std::find_if(Ports.begin(), Ports.end(), [&](const std::string& P) { return number(P) > n; }), *it);
        it = Unlisted.erase(it);
    }
}

TZelLinkCOM::~TZelLinkCOM()
{
    Ports.clear();
    while (!Devices.empty()) {
        try {
            Close(Devices.front().PortID);
        } catch (...) {
            // Close has let go of the port either way.
        }
    }
}

int TZelLinkCOM::PortCount() const { return static_cast<int>(Ports.size()); }

std::string TZelLinkCOM::PortName(int Index) const
{
    return Index >= 0 && Index < PortCount() ? Ports[static_cast<size_t>(Index)] : std::string();
}

std::string TZelLinkCOM::DevicePath(const std::string& PortID) const
{
    const auto it = Paths.find(PortID);
    return it == Paths.end() ? std::string() : it->second;
}

const TZelLinkCOM::TOpenDevice* TZelLinkCOM::Find(const std::string& PortID) const
{
    for (const auto& d : Devices)
        if (d.PortID == PortID)
            return &d;
    return nullptr;
}

bool TZelLinkCOM::IsOpen(const std::string& PortID) const { return Find(PortID) != nullptr; }

bool TZelLinkCOM::IsReceiving(const std::string& PortID) const
{
    const TOpenDevice* d = Find(PortID);
    if (!d || !d->Thread || !d->Thread->IsReceiving())
        return false;
    // A path that leads nowhere now says nothing: a device that went away
    // ends its thread by itself.
    struct stat now {};
    return d->Node == 0 || stat(DevicePath(PortID).c_str(), &now) != 0 || !S_ISCHR(now.st_mode) ||
        now.st_rdev == d->Node;
}

bool TZelLinkCOM::Open(const std::string& PortID)
{
    const std::string path = DevicePath(PortID);
    TPortOpenError error;
    if (path.empty())
        error.Kind = TPortOpenFailure::Absent;
    std::unique_ptr<TSerialPort> port = path.empty() || !Options.OpenPort ? nullptr : Options.OpenPort(path, error);
    if (!port)
        throw EOpenCommError("Error creating communication handle!", Faults.Describe(PortID, PortID, path, error));
    Faults.Forget(PortID);
    struct stat opened {};
    const dev_t node = fstat(port->Descriptor(), &opened) == 0 && S_ISCHR(opened.st_mode) ? opened.st_rdev : 0;
    Devices.push_back({PortID, std::move(port), nullptr, node});
    TOpenDevice& entry = Devices.back();
    try {
        entry.Thread = std::make_unique<TReadThreadCOM>(*entry.Handle, PortID);
        entry.Thread->OnMessage = [this](TReceiveThread*, const std::string& Port, const TZelLinkMessage& Msg) {
            HandleMessage(Port, Msg);
        };
        entry.Thread->Start(Priority);
    } catch (...) {
        entry.Handle->Close();
        Devices.pop_back();
        throw;
    }
    return true;
}

bool TZelLinkCOM::Close(const std::string& PortID)
{
    TOpenDevice entry;
    std::exception_ptr failure;
    // The port is let go of even when restoring it failed, so that a port
    // that went away can still be closed, and the error is raised after.
    const bool found = StopAndTakeOut(Devices, PortID, entry, [&](TOpenDevice& Device) {
        try {
            Device.Thread->ReleasePort();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (!found)
        return false;
    entry.Thread.reset();
    const bool closed = entry.Handle->Close();
    if (failure)
        std::rethrow_exception(failure);
    if (!closed)
        throw ECloseCommError("Error closing communication handle!");
    return true;
}

bool TZelLinkCOM::SendMessage(const std::string& PortID, const TZelLinkMessage& Msg)
{
    bool result = false;
    for (auto& d : Devices) {
        if (d.PortID != PortID)
            continue;
        const TFrame frame(Msg);
        const TWriteResult w = d.Handle->Write(frame.Bytes(), frame.Size(), WriteTimeoutMs);
        switch (w.Status) {
        case TWriteStatus::Failed:
            throw EWriteCommError("Error writing buffer!");
        case TWriteStatus::WaitFailed:
            throw EWriteCommError("Error in event handle!");
        case TWriteStatus::TimedOut:
            throw EWriteCommError("Error writing buffer! Operation timed out.");
        case TWriteStatus::Written:
            if (w.Count < frame.Size())
                throw EWriteCommError("Error writing buffer! Operation timed out.");
            break;
        }
        result = w.Count == frame.Size();
    }
    return result;
}

void TZelLinkCOM::HandleMessage(const std::string& PortID, const TZelLinkMessage& Msg)
{
    if (OnMessageReceive)
        OnMessageReceive(this, PortID, Msg);
}
