/*
 * Runs USB Interface Kits through FTDI's library: it lists them, opens them by serial number,
 * sends frames and receives through one thread per open kit. Open configures the kit through its
 * thread object, hooks up the message handler, stores the entry and only then starts the thread.
 * That thread loops over queue status, wait and read, and hands the bytes to the frame assembly,
 * whose messages come back through HandleMessage to the link's event. Close stops the thread
 * before it closes the handle, and destroys the thread object last because the library may still
 * signal the event inside it.
 */
#include "link/ZelLinkUSB.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// FTDI's library signals its event without a predicate, so a signal that
// comes between the queue check and the wait is lost: the wait is bounded.
constexpr long EventWaitMs = 1500;
constexpr size_t ReadChunk = 256;
constexpr FT_DWORD KitTimeoutMs = 250;

} // namespace

TReadThreadUSB::TReadThreadUSB(const TFtd2xx& Library, FT_HANDLE Handle, const std::string& PortID)
    : TReceiveThread(PortID), Library(Library), Ft(Library.Entry), Handle(Handle)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The deadline in WaitForCharacters is taken from the same clock. With the default realtime
    // clock the two would not match, and setting the system time would stretch or cut the wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&Event.eCondVar, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&Event.eMutex, nullptr);
}

TReadThreadUSB::~TReadThreadUSB()
{
    // The thread must have ended before the event goes, since Execute may be waiting on it. It
    // also has to happen here and not in the base destructor, where this class's Execute and Wake
    // no longer exist.
    Stop();
    pthread_cond_destroy(&Event.eCondVar);
    pthread_mutex_destroy(&Event.eMutex);
}

// Must run before the thread starts, because Execute reads ReceiveFd without a lock. The event is
// registered first, so a null handle from a failed open is turned away before any other setting is
// tried.
void TReadThreadUSB::Configure()
{
    const auto ok = [](FT_STATUS Status) { return Status == FT_OK; };
    RunSetupSteps({
        // A kit that failed to open (handle 0) is refused here.
        {"Error setting event notification!",
         [&] { return ok(Ft.FT_SetEventNotification(Handle, FT_EVENT_RXCHAR | FT_EVENT_MODEM_STATUS, &Event)); }},
        {"Error setting baudrate!", [&] { return ok(Ft.FT_SetBaudRate(Handle, 2400)); }},
        {"Error setting data characteristics!",
         [&] { return ok(Ft.FT_SetDataCharacteristics(Handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_EVEN)); }},
        {"Error setting flow control!", [&] { return ok(Ft.FT_SetFlowControl(Handle, FT_FLOW_NONE, 0, 0)); }},
        {"Error setting time-out values!", [&] { return ok(Ft.FT_SetTimeouts(Handle, KitTimeoutMs, KitTimeoutMs)); }},
    });
    // A negative value means there is no descriptor to wait on; WaitForCharacters then falls back
    // to the library's event.
    ReceiveFd = Library.ReceiveDescriptor(Handle);
}

// Taking the mutex means the broadcast comes either before the waiter's check of Terminated or
// once it is really waiting. It serves the event wait only.
void TReadThreadUSB::Wake()
{
    pthread_mutex_lock(&Event.eMutex);
    pthread_cond_broadcast(&Event.eCondVar);
    pthread_mutex_unlock(&Event.eMutex);
}

// Returning does not promise that characters are there: a timeout, a spurious wake-up or Stop ends
// the wait too. Execute therefore goes back to its loop condition and asks for the queue status
// again.
void TReadThreadUSB::WaitForCharacters()
{
    if (ReceiveFd >= 0) {
        short revents = 0;
        if (WaitForInput(ReceiveFd, revents) == TWaitResult::Failed)
            throw EReadCommError("Error retrieving queue status!");
        return; // a hang-up shows in the next queue status
    }
    pthread_mutex_lock(&Event.eMutex);
    // Checked under the mutex, so that Stop's signal cannot slip in between.
    if (!Terminated()) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += EventWaitMs / 1000;
        deadline.tv_nsec += (EventWaitMs % 1000) * 1000000L;
        // The nanoseconds must stay below one second or the timed wait rejects the deadline. With
        // 1500 ms, a clock at 10 s and 700000000 ns gives 11 s and 1200000000 ns, carried over to
        // 12 s and 200000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&Event.eCondVar, &Event.eMutex, &deadline);
    }
    pthread_mutex_unlock(&Event.eMutex);
}

void TReadThreadUSB::Execute()
{
    // Bytes of a frame left unfinished by an earlier run must not be joined to the first ones read
    // now.
    ResetAssembly();
    while (!Terminated()) {
        FT_DWORD count = 0;
        const FT_STATUS status = Ft.FT_GetQueueStatus(Handle, &count);
        if (status == FT_INVALID_HANDLE || status == FT_IO_ERROR) {
            // Unplugged: nothing more is read until the kit is closed.
            short revents = 0;
            // No descriptor is passed, so the thread waits here without polling the lost kit, and
            // then leaves without raising a read error.
            WaitForInput(-1, revents);
            return;
        }
        if (status != FT_OK) {
            // A failure that coincides with Stop is not reported as a reception error; the same
            // holds for the read below.
            if (Terminated())
                return;
            throw EReadCommError("Error retrieving queue status!");
        }
        if (count == 0) {
            WaitForCharacters();
            continue;
        }
        uint8_t buffer[ReadChunk];
        FT_DWORD got = 0;
        // Asks for no more than is already queued, so the read need not sit out its timeout. A
        // queue of 600 bytes is taken as 256, 256 and 88 in three passes.
        const FT_DWORD wanted = std::min<FT_DWORD>(count, ReadChunk);
        if (Ft.FT_Read(Handle, buffer, wanted, &got) != FT_OK) {
            if (Terminated())
                return;
            throw EReadCommError("Error reading data from queue!");
        }
        Feed(buffer, std::min<FT_DWORD>(got, wanted));
    }
}

// ---------------------------------------------------------------------------

TZelLinkUSB::TZelLinkUSB(QObject* Owner, std::unique_ptr<TFtd2xx> Provider)
    : TUsbLink(Owner), Library(Provider ? std::move(Provider) : std::make_unique<TFtd2xx>()), Ft(Library->Entry)
{
}

TZelLinkUSB::~TZelLinkUSB()
{
    // Each Close removes the front entry even when it throws, which is what lets this loop end.
    while (!Devices.empty()) {
        try {
            Close(Devices.front().PortID);
        } catch (...) {
            // Close has let go of the kit either way.
        }
    }
}

// Gives -1 when the library cannot list, as distinct from 0 for no devices.
int TZelLinkUSB::DeviceCount()
{
    FT_DWORD count = 0;
    if (Ft.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
        return -1;
    return static_cast<int>(count);
}

std::string TZelLinkUSB::ListText(int Index, FT_DWORD Flag)
{
    char buffer[FT_LIST_TEXT_SIZE] = {};
    // By index, the index travels in place of the first pointer.
    void* index = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<FT_DWORD>(Index)));
    if (Ft.FT_ListDevices(index, buffer, FT_LIST_BY_INDEX | Flag) != FT_OK)
        return {};
    // The bounded length copes with a text that fills the buffer without a terminating zero. A
    // refused listing gives an empty string instead of an error.
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

std::string TZelLinkUSB::SerialNumber(int Index) { return ListText(Index, FT_OPEN_BY_SERIAL_NUMBER); }

std::string TZelLinkUSB::Description(int Index) { return ListText(Index, FT_OPEN_BY_DESCRIPTION); }

bool TZelLinkUSB::IsOpen(const std::string& PortID) const
{
    return std::any_of(Devices.begin(), Devices.end(), [&](const TOpenDevice& d) { return d.PortID == PortID; });
}

bool TZelLinkUSB::IsReceiving(const std::string& PortID) const
{
    // Unlike IsOpen, this also asks the thread, so an open kit can answer false here.
    for (const auto& d : Devices)
        if (d.PortID == PortID)
            return d.Thread && d.Thread->IsReceiving();
    return false;
}

// Tries the most exact reason first: the path and error the library wrapper recorded, then a kit
// that is no longer there, which is marked absent, and last the bare status. A status missing from
// the names table is shown by its number alone.
TPortFault TZelLinkUSB::OpenFault(const std::string& PortID, FT_STATUS Status)
{
    const std::string label = std::string(UsbInterfaceKitDescription) + " " + PortID;
    TFtd2xx::TOpenFailure failure;
    if (Library->LastOpenFailure(failure))
        return Faults.Describe(PortID, label, failure.Path, failure.Error);
    // Unplugged between listing and opening.
    if (Status == FT_DEVICE_NOT_FOUND)
        return {true, label + " does not exist."};
    struct TStatusName {
        FT_STATUS Status;
        const char* Name;
    };
    static constexpr TStatusName names[] = {
        {FT_INVALID_HANDLE, "invalid handle"}, {FT_DEVICE_NOT_OPENED, "device not opened"},
        {FT_IO_ERROR, "I/O error"},            {FT_INVALID_PARAMETER, "invalid parameter"},
        {FT_MISSING_ENTRY_POINT, "the library has no FT_OpenEx"},
    };
    std::string text = label + " cannot be opened: FTDI's library answered status " + std::to_string(Status);
    for (const auto& n : names)
        if (n.Status == Status)
            text += std::string(" (") + n.Name + ")";
    return {false, text + "; another program, or the kernel's serial driver, may hold it."};
}

bool TZelLinkUSB::Open(const std::string& PortID)
{
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = Ft.FT_OpenEx(const_cast<char*>(PortID.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (status != FT_OK)
        handle = nullptr;
    // No error yet: a kit that did not open is refused by its first setting,
    // which then says why it did not open.
    // The thread (and the event the library may signal) outlives the kit.
    std::unique_ptr<TReadThreadUSB> thread;
    try {
        thread = std::make_unique<TReadThreadUSB>(*Library, handle, PortID);
        thread->Configure();
        // Set before Start, so the first message received already finds its handler.
        thread->OnMessage = [this](TReceiveThread*, const std::string& Port, const TZelLinkMessage& Msg) {
            HandleMessage(Port, Msg);
        };
        Devices.push_back({PortID, handle, std::move(thread)});
        Devices.back().Thread->Start(Priority);
    } catch (const EGeneralCommError& e) {
        if (handle)
            Ft.FT_Close(handle);
        // The setup text is kept and the reason for the failed open is added. A kit that did open
        // but refused a setting keeps its original exception, without a fault.
        if (status != FT_OK)
            throw EGeneralCommError(e.what(), OpenFault(PortID, status));
        throw;
    } catch (...) {
        if (handle)
            Ft.FT_Close(handle);
        throw;
    }
    Faults.Forget(PortID);
    return true;
}

// False means that the kit was not open or that the library refused to close it. A failed purge is
// raised only at the end, when the entry is already gone, so a caller that catches it must not
// close again.
bool TZelLinkUSB::Close(const std::string& PortID)
{
    TOpenDevice entry;
    bool purged = false;
    const bool found = StopAndTakeOut(Devices, PortID, entry, [&](TOpenDevice& Device) {
        purged = Ft.FT_Purge(Device.Handle, FT_PURGE_RX | FT_PURGE_TX) == FT_OK;
    });
    if (!found)
        return false;
    // The kit is let go of even when the purge failed (an unplugged kit),
    // and the thread only after it: the library may signal its event until
    // the kit is closed.
    const bool closed = Ft.FT_Close(entry.Handle) == FT_OK;
    entry.Thread.reset();
    if (!purged)
        throw EGeneralCommError("Error clearing buffers!");
    return closed;
}

bool TZelLinkUSB::SendMessage(const std::string& PortID, const TZelLinkMessage& Msg)
{
    bool result = false;
    for (auto& d : Devices) {
        if (d.PortID != PortID)
            continue;
        const TFrame frame(Msg);
        // FT_Write takes a pointer to non-const data, while the frame gives out const bytes only.
        uint8_t buffer[TFrame::MaxSize];
        std::copy(frame.Bytes(), frame.Bytes() + frame.Size(), buffer);
        FT_DWORD written = 0;
        if (Ft.FT_Write(d.Handle, buffer, static_cast<FT_DWORD>(frame.Size()), &written) != FT_OK)
            throw EWriteCommError("Error writing to USB device!");
        // A short write is reported as false, not as an exception: a message with two data bytes
        // must report 7 bytes written. A port that is not open gives false as well.
        result = written == frame.Size();
    }
    return result;
}

void TZelLinkUSB::HandleMessage(const std::string& PortID, const TZelLinkMessage& Msg)
{
    // Without a handler the message is dropped.
    if (OnMessageReceive)
        OnMessageReceive(this, PortID, Msg);
}
