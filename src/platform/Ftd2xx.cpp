/*
 * Gives callers a table of D2XX entry points, filled either from FTDI's shared library or with
 * functions that act out the same calls on the kernel's ttyUSB nodes. ChooseFtd2xx picks one by
 * scanning sysfs for kits the kernel driver already holds. On the kernel side FT_OpenEx hands out
 * a heap object that owns a serial port; later calls cast the handle back to it and FT_Close frees
 * it. Plain function pointers carry no provider, so the sysfs and device roots are file-level
 * variables, which MakeKernelFtdi sets before it returns the provider.
 */
#include "platform/Ftd2xx.h"

#include "platform/SerialPort.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

template <typename F>
struct TMissingEntry;
// Takes the slot's own pointer type apart to get a function of exactly that signature, so a
// missing entry can be called like a real one. A slot whose function returned something other than
// FT_STATUS would not compile.
template <typename... Args>
struct TMissingEntry<FT_STATUS (*)(Args...)> {
    static FT_STATUS Call(Args...) { return FT_MISSING_ENTRY_POINT; }
};

template <typename F>
void SetMissing(F& Slot)
{
    Slot = &TMissingEntry<F>::Call;
}

template <typename F>
void Bind(void* Library, const char* Name, F& Slot)
{
    // A symbol the library lacks gets the answering stub and not null, so callers need no check
    // before a call.
    void* symbol = dlsym(Library, Name);
    if (symbol)
        Slot = reinterpret_cast<F>(symbol);
    else
        SetMissing(Slot);
}

// Every entry point by name, for filling a table.
#define QUARNEL_FTD2XX_ENTRY_POINTS(X)                                                                   \
    X(FT_ListDevices) X(FT_OpenEx) X(FT_Close) X(FT_Write) X(FT_Read) X(FT_SetBaudRate)                    \
    X(FT_SetDataCharacteristics) X(FT_SetFlowControl) X(FT_Purge) X(FT_SetTimeouts) X(FT_GetQueueStatus) \
    X(FT_SetEventNotification)

class TFtd2xxLibrary final : public TFtd2xx {
public:
    explicit TFtd2xxLibrary(void* Handle) : Handle(Handle)
    {
#define QUARNEL_BIND(name) Bind(Handle, #name, Entry.name);
        QUARNEL_FTD2XX_ENTRY_POINTS(QUARNEL_BIND)
#undef QUARNEL_BIND
    }
    // The bound entries point into the library's code, so neither they nor a copy of the table may
    // be called after this.
    ~TFtd2xxLibrary() override { dlclose(Handle); }

private:
    void* Handle;
};

std::string FirstLine(const fs::path& File)
{
    std::ifstream in(File);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Directory order is unspecified; sorting keeps a device's index and the A, B suffixes the same
// from scan to scan while nothing is plugged or unplugged. A folder that cannot be opened gives an
// empty list.
std::vector<fs::path> SortedEntries(const fs::path& Dir)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Dir, ec))
        entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// ---------------------------------------------------------------------------
// The kernel's FTDI driver behind the D2XX entry points. A handle is a kit
// opened through its tty node, exclusively, like a serial port.

TKernelFtdiPaths KernelPaths; // set on the main thread when the provider is made
TFtd2xx::TOpenFailure KernelOpenFailure; // of the last FT_OpenEx, main thread only

struct TKernelKit {
    std::unique_ptr<TSerialPort> Port;
    FT_DWORD ReadTimeoutMs = 0;
    FT_DWORD WriteTimeoutMs = 0;
};

TKernelKit* KitOf(FT_HANDLE Handle) { return static_cast<TKernelKit*>(Handle); }

FT_STATUS CopyListText(const std::string& Text, void* Buffer)
{
    if (!Buffer)
        return FT_INVALID_PARAMETER;
    // A text of 70 characters is cut to 63 plus the terminator. The size of Buffer is not passed
    // in, so the caller must provide FT_LIST_TEXT_SIZE bytes.
    const size_t n = std::min(Text.size(), FT_LIST_TEXT_SIZE - 1);
    std::memcpy(Buffer, Text.data(), n);
    static_cast<char*>(Buffer)[n] = '\0';
    return FT_OK;
}

FT_STATUS KernelListDevices(void* Arg1, void* Arg2, FT_DWORD Flags)
{
    // Scanned afresh on each call, so a count and the indexes used after it agree only while no
    // device comes or goes; an index now past the end answers FT_DEVICE_NOT_FOUND.
    const auto devices = ScanFtdiDevices(KernelPaths.SysfsRoot);
    if (Flags & FT_LIST_NUMBER_ONLY) {
        if (!Arg1)
            return FT_INVALID_PARAMETER;
        *static_cast<FT_DWORD*>(Arg1) = static_cast<FT_DWORD>(devices.size());
        return FT_OK;
    }
    if (!(Flags & FT_LIST_BY_INDEX))
        return FT_INVALID_PARAMETER;
    // By index, the index travels in place of the first pointer.
    const auto index = static_cast<size_t>(reinterpret_cast<uintptr_t>(Arg1));
    if (index >= devices.size())
        return FT_DEVICE_NOT_FOUND;
    const auto& d = devices[index];
    return CopyListText((Flags & FT_OPEN_BY_DESCRIPTION) ? d.Description : d.SerialNumber, Arg2);
}

FT_STATUS KernelOpenEx(void* Arg1, FT_DWORD Flags, FT_HANDLE* Handle)
{
    if (!Handle || !Arg1)
        return FT_INVALID_PARAMETER;
    *Handle = nullptr;
    // Cleared here so that a failure of an earlier open is not reported for this one.
    KernelOpenFailure = {};
    const std::string key = static_cast<const char*>(Arg1);
    for (const auto& d : ScanFtdiDevices(KernelPaths.SysfsRoot)) {
        // The first match in scan order decides: when several kits share a description, the first
        // is tried, and a failure to open it ends the call.
        if ((Flags == FT_OPEN_BY_DESCRIPTION ? d.Description : d.SerialNumber) != key)
            continue;
        KernelOpenFailure.Path = KernelPaths.DevRoot + "/" + d.TtyName;
        auto port = OpenSerialPort(KernelOpenFailure.Path, KernelOpenFailure.Error);
        if (!port)
            return FT_DEVICE_NOT_OPENED;
        *Handle = new TKernelKit{std::move(port)};
        return FT_OK;
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS KernelClose(FT_HANDLE Handle)
{
    if (!Handle)
        return FT_INVALID_HANDLE;
    // Closed by hand first because the destructor could not report a failure. The kit is freed
    // either way, so the handle is dead even after FT_IO_ERROR.
    const bool closed = KitOf(Handle)->Port->Close();
    delete KitOf(Handle);
    return closed ? FT_OK : FT_IO_ERROR;
}

FT_STATUS KernelWrite(FT_HANDLE Handle, void* Buffer, FT_DWORD Count, FT_DWORD* Written)
{
    if (!Handle)
        return FT_INVALID_HANDLE;
    TKernelKit& kit = *KitOf(Handle);
    // No write time-out set: wait as long as it takes, within reason.
    const int timeout = kit.WriteTimeoutMs ? static_cast<int>(kit.WriteTimeoutMs) : 60000;
    const TWriteResult w = kit.Port->Write(static_cast<const uint8_t*>(Buffer), Count, timeout);
    if (Written)
        *Written = static_cast<FT_DWORD>(w.Count);
    // A time-out still answers FT_OK, with fewer bytes in Written than asked; the caller has to
    // compare the counts to notice.
    return w.Status == TWriteStatus::Written || w.Status == TWriteStatus::TimedOut ? FT_OK : FT_IO_ERROR;
}

FT_STATUS KernelRead(FT_HANDLE Handle, void* Buffer, FT_DWORD Count, FT_DWORD* Read)
{
    if (!Handle || !Read)
        return FT_INVALID_HANDLE;
    TKernelKit& kit = *KitOf(Handle);
    using Clock = std::chrono::steady_clock;
    // The time-out covers the whole call, not each wait: with 500 ms set, Count 10 and 4 bytes
    // there at once, a next piece after 200 ms leaves about 300 ms for the rest, and what came by
    // then is returned with FT_OK. With 0 the port is read once and no wait follows.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kit.ReadTimeoutMs);
    auto* bytes = static_cast<uint8_t*>(Buffer);
    size_t got = 0;
    *Read = 0;
    // Until Count bytes are in or the read time-out has passed.
    while (got < Count) {
        const TReadResult r = kit.Port->Read(bytes + got, Count - got);
        if (r.Status == TReadStatus::Gone || r.Status == TReadStatus::Failed)
            return FT_IO_ERROR;
        got += r.Count;
        *Read = static_cast<FT_DWORD>(got);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (got >= Count || left <= 0)
            break;
        pollfd p{kit.Port->Descriptor(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
    }
    return FT_OK;
}

// Read, edit, write back: what change leaves alone keeps the tty's present value, and nothing is
// written when change returns an error. A present rate outside the port's table reads as 0, which
// SetLineSettings refuses, so such a tty needs its baud rate set before the other settings.
template <typename Change>
FT_STATUS ChangeLine(FT_HANDLE Handle, Change&& change)
{
    if (!Handle)
        return FT_INVALID_HANDLE;
    TLineSettings line;
    TSerialPort& port = *KitOf(Handle)->Port;
    if (!port.GetLineSettings(line))
        return FT_IO_ERROR;
    const FT_STATUS status = change(line);
    if (status != FT_OK)
        return status;
    return port.SetLineSettings(line) ? FT_OK : FT_IO_ERROR;
}

FT_STATUS KernelSetBaudRate(FT_HANDLE Handle, FT_DWORD BaudRate)
{
    return ChangeLine(Handle, [&](TLineSettings& line) {
        // A rate the tty cannot take makes the write of the settings fail.
        line.BaudRate = BaudRate;
        return FT_OK;
    });
}

FT_STATUS KernelSetDataCharacteristics(FT_HANDLE Handle, unsigned char WordLength, unsigned char StopBits,
                                       unsigned char Parity)
{
    return ChangeLine(Handle, [&](TLineSettings& line) {
        // The stop bit codes are 0 for one and 2 for two, so 1 is refused. The upper bound on
        // Parity also keeps the index into parities in range.
        if ((WordLength != FT_BITS_7 && WordLength != FT_BITS_8) || Parity > FT_PARITY_EVEN ||
            (StopBits != FT_STOP_BITS_1 && StopBits != FT_STOP_BITS_2))
            return FT_INVALID_PARAMETER;
        line.DataBits = WordLength;
        line.StopBits = StopBits == FT_STOP_BITS_2 ? 2 : 1;
        constexpr TParity parities[] = {TParity::None, TParity::Odd, TParity::Even};
        line.Parity = parities[Parity];
        return FT_OK;
    });
}

FT_STATUS KernelSetFlowControl(FT_HANDLE Handle, unsigned short FlowControl, unsigned char, unsigned char)
{
    // A mode other than these two, FT_FLOW_NONE included, turns flow control off. The XON and XOFF
    // characters passed in are not applied.
    return ChangeLine(Handle, [&](TLineSettings& line) {
        line.Flow = FlowControl == FT_FLOW_RTS_CTS ? TFlowControl::RtsCts
            : FlowControl == FT_FLOW_XON_XOFF      ? TFlowControl::XonXoff
                                                   : TFlowControl::None;
        return FT_OK;
    });
}

FT_STATUS KernelPurge(FT_HANDLE Handle, FT_DWORD Mask)
{
    if (!Handle)
        return FT_INVALID_HANDLE;
    return KitOf(Handle)->Port->Purge(Mask & FT_PURGE_RX, Mask & FT_PURGE_TX) ? FT_OK : FT_IO_ERROR;
}

FT_STATUS KernelSetTimeouts(FT_HANDLE Handle, FT_DWORD ReadTimeout, FT_DWORD WriteTimeout)
{
    if (!Handle)
        return FT_INVALID_HANDLE;
    KitOf(Handle)->ReadTimeoutMs = ReadTimeout;
    KitOf(Handle)->WriteTimeoutMs = WriteTimeout;
    return FT_OK;
}

FT_STATUS KernelGetQueueStatus(FT_HANDLE Handle, FT_DWORD* RxBytes)
{
    if (!Handle)
        return FT_INVALID_HANDLE;
    TSerialPort& port = *KitOf(Handle)->Port;
    // An unplugged kit shows as a hang-up on its tty.
    pollfd p{port.Descriptor(), POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return FT_IO_ERROR;
    size_t waiting = 0;
    if (!port.InputWaiting(waiting))
        return FT_IO_ERROR;
    if (RxBytes)
        *RxBytes = static_cast<FT_DWORD>(waiting);
    return FT_OK;
}

// Nothing to register: the receive thread polls the tty instead.
FT_STATUS KernelSetEventNotification(FT_HANDLE Handle, FT_DWORD, void*)
{
    return Handle ? FT_OK : FT_INVALID_HANDLE;
}

class TKernelFtdi final : public TFtd2xx {
public:
    TKernelFtdi()
    {
        Entry.FT_ListDevices = KernelListDevices;
        Entry.FT_OpenEx = KernelOpenEx;
        Entry.FT_Close = KernelClose;
        Entry.FT_Write = KernelWrite;
        Entry.FT_Read = KernelRead;
        Entry.FT_SetBaudRate = KernelSetBaudRate;
        Entry.FT_SetDataCharacteristics = KernelSetDataCharacteristics;
        Entry.FT_SetFlowControl = KernelSetFlowControl;
        Entry.FT_Purge = KernelPurge;
        Entry.FT_SetTimeouts = KernelSetTimeouts;
        Entry.FT_GetQueueStatus = KernelGetQueueStatus;
        Entry.FT_SetEventNotification = KernelSetEventNotification;
    }

    int ReceiveDescriptor(FT_HANDLE Handle) const override
    {
        // The port keeps ownership: the descriptor is for polling only and ends with FT_Close.
        return Handle ? KitOf(Handle)->Port->Descriptor() : -1;
    }

    bool LastOpenFailure(TOpenFailure& Failure) const override
    {
        if (!KernelOpenFailure.Error.Failed())
            return false;
        Failure = KernelOpenFailure;
        return true;
    }
};

} // namespace

TFtd2xxEntryPoints::TFtd2xxEntryPoints()
{
// The pointers have no default value, so an entry added to the struct but not to the list would
// hold garbage until set.
#define QUARNEL_MISSING(name) SetMissing(name);
    QUARNEL_FTD2XX_ENTRY_POINTS(QUARNEL_MISSING)
#undef QUARNEL_MISSING
}

int TFtd2xx::ReceiveDescriptor(FT_HANDLE) const { return -1; }

bool TFtd2xx::LastOpenFailure(TOpenFailure&) const { return false; }

std::unique_ptr<TFtd2xx> LoadFtd2xxLibrary(const std::string& BareName)
{
    // A bare name makes dlopen search the system's library paths only.
    if (BareName.empty() || BareName.find('/') != std::string::npos)
        return nullptr;
    // RTLD_NOW resolves the library's own references here, so one with missing dependencies is
    // refused at once instead of failing in a later call; RTLD_LOCAL keeps its symbols out of
    // lookups by other libraries.
    void* handle = dlopen(BareName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    return std::make_unique<TFtd2xxLibrary>(handle);
}

std::unique_ptr<TFtd2xx> MakeKernelFtdi(const TKernelFtdiPaths& Paths)
{
    std::error_code ec;
    if (!fs::is_directory(fs::path(Paths.SysfsRoot) / "bus/usb/devices", ec))
        return nullptr;
    KernelPaths = Paths;
    return std::make_unique<TKernelFtdi>();
}

std::unique_ptr<TFtd2xx> MakeDefaultFtd2xx()
{
    if (auto library = LoadFtd2xxLibrary())
        return library;
    return MakeKernelFtdi();
}

TFtd2xxChoice ChooseFtd2xx(const std::string& LibraryName, const TKernelFtdiPaths& Paths)
{
    TFtd2xxChoice choice;
    choice.Ftd2xx = LoadFtd2xxLibrary(LibraryName);
    if (!choice.Ftd2xx) {
        // The usual case on a stock system: nothing to say.
        choice.Ftd2xx = MakeKernelFtdi(Paths);
        return choice;
    }
    // Kits are matched by Product, since Description gains " A" on multi-port chips. Two kits read
    // as "K1 (ttyUSB0), K2 (ttyUSB1)" in the notice.
    std::string held;
    for (const TFtdiUsbDevice& kit : ScanFtdiDevices(Paths.SysfsRoot))
        if (kit.Product == UsbInterfaceKitDescription)
            held += (held.empty() ? "" : ", ") + kit.SerialNumber + " (" + kit.TtyName + ")";
    if (held.empty()) {
        choice.Notice = "USB Interface Kits are used through FTDI's D2XX library.";
        return choice;
    }
    if (auto kernel = MakeKernelFtdi(Paths)) {
        // Replacing the pointer destroys the library's provider, which closes the library; nothing
        // has been opened through it yet.
        choice.Ftd2xx = std::move(kernel);
        choice.Notice = "USB Interface Kits are used through the kernel's serial driver, which holds " + held
            + "; FTDI's D2XX library is installed but cannot open a kit the driver holds.";
    }
    return choice;
}

std::vector<TFtdiUsbDevice> ScanFtdiDevices(const std::string& SysfsRoot)
{
    std::vector<TFtdiUsbDevice> devices;
    for (const auto& dir : SortedEntries(fs::path(SysfsRoot) / "bus/usb/devices")) {
        const std::string name = dir.filename().string();
        // Interfaces ("1-1:1.0") are listed beside their devices ("1-1").
        if (name.find(':') != std::string::npos || FirstLine(dir / "idVendor") != "0403")
            continue;
        const std::string product = FirstLine(dir / "product");
        const std::string serial = FirstLine(dir / "serial");
        std::vector<std::string> ttys;
        for (const auto& iface : SortedEntries(dir)) {
            // A prefix test: "1-1:" takes the device's own interfaces, such as "1-1:1.0", but not
            // "1-1.2", a device behind it when it is a hub.
            if (iface.filename().string().rfind(name + ":", 0) != 0)
                continue;
            for (const auto& node : SortedEntries(iface))
                if (node.filename().string().rfind("ttyUSB", 0) == 0)
                    ttys.push_back(node.filename().string());
        }
        // One entry per tty, so a device without a ttyUSB node is not listed at all. Serial "K1"
        // with ttyUSB0 and ttyUSB1 gives "K1A" and "K1B"; with one tty it stays "K1".
        for (size_t i = 0; i < ttys.size(); ++i) {
            // As FTDI's library names the interfaces of a multi-port chip.
            const std::string suffix = ttys.size() > 1 ? std::string(1, static_cast<char>('A' + i)) : "";
            devices.push_back({serial + suffix, suffix.empty() ? product : product + " " + suffix, product, ttys[i]});
        }
    }
    return devices;
}

std::set<std::string> UsbInterfaceKitTtys(const std::string& SysfsRoot)
{
    std::set<std::string> ttys;
    for (const auto& d : ScanFtdiDevices(SysfsRoot))
        if (d.Product == UsbInterfaceKitDescription)
            ttys.insert(d.TtyName);
    return ttys;
}
