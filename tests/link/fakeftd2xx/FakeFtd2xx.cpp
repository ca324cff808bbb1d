// A D2XX library in memory for the USB link's tests: kits the test adds,
// bytes the test feeds (signalling the kit's event as the library does),
// writes the test takes, an unplug, and any entry point made to fail.
#include "platform/Ftd2xx.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One fake kit: what the link set, what it wrote and what it has yet to read. Nothing but
// FakeFt_Reset takes a kit away, so settings can still be read after FT_Close. The -1 values mean
// never set, since 0 is a real setting for stop bits and flow control.
struct TKit {
    std::string Serial;
    std::string Description;
    bool Open = false;
    bool Unplugged = false;
    std::deque<unsigned char> Received;
    std::vector<unsigned char> Written;
    // Belongs to the caller of FT_SetEventNotification. FT_Close forgets it, so a feed to a closed
    // kit signals nothing.
    FT_EVENT_HANDLE* Event = nullptr;
    FT_DWORD EventMask = 0;
    FT_DWORD Baud = 0;
    int Bits = -1, Stop = -1, Parity = -1, Flow = -1;
    FT_DWORD ReadTimeout = 0, WriteTimeout = 0;
    FT_DWORD LastPurge = 0;
};

// Guards the globals below, since the test and the link's reading thread can call in at the same
// time.
std::mutex Mutex;
// A handle is the index in here plus one, so kits are only ever appended; FakeFt_Reset makes old
// handles meaningless.
std::vector<TKit> Kits;
std::map<std::string, unsigned> Calls;
// Holds one name at a time, which stays in force until it is replaced or reset.
std::string Failing;
// Keeps the text alive after FakeFt_Settings returns; the next call overwrites it.
std::string SettingsText;

// Counts the call; true when the test made this entry point fail.
bool Enter(const char* Name)
{
    // Counted before the check, so refused calls show up in FakeFt_Calls too.
    ++Calls[Name];
    return Failing == Name;
}

TKit* KitOf(FT_HANDLE Handle)
{
    // Handle 1 is Kits[0] and a null handle matches nothing. A closed kit gives null as well, so a
    // handle kept past FT_Close is refused until the kit is opened again.
    const auto index = reinterpret_cast<uintptr_t>(Handle);
    if (index == 0 || index > Kits.size() || !Kits[index - 1].Open)
        return nullptr;
    return &Kits[index - 1];
}

// Null when no kit has the serial number. The FakeFt_ functions below use the result unchecked, so
// a test must have added the kit first.
TKit* KitBySerial(const char* Serial)
{
    for (auto& k : Kits)
        if (k.Serial == Serial)
            return &k;
    return nullptr;
}

void Signal(TKit& Kit)
{
    if (!Kit.Event)
        return;
    // Runs with Mutex held, so the order is Mutex first, then eMutex. Code that holds eMutex must
    // not call into this library, or the two threads could wait for each other.
    pthread_mutex_lock(&Kit.Event->eMutex);
    pthread_cond_signal(&Kit.Event->eCondVar);
    pthread_mutex_unlock(&Kit.Event->eMutex);
}

constexpr FT_STATUS Refused = FT_IO_ERROR;

// One entry point's call on an open kit: counted, refused when the test
// says so, FT_INVALID_HANDLE for a handle that is not open.
template <typename F>
FT_STATUS OnKit(const char* Name, FT_HANDLE Handle, F&& Call)
{
    // Held while Call runs, so a Call must not lock Mutex again, directly or through OnKit.
    std::lock_guard<std::mutex> lock(Mutex);
    if (Enter(Name))
        return Refused;
    TKit* kit = KitOf(Handle);
    return kit ? Call(*kit) : FT_INVALID_HANDLE;
}

} // namespace

// For entry points that take no open handle. The lock is declared in the function's own scope and
// lasts to its end, so the macro has to stand as a plain statement at the top.
#define FAKE_ENTER(name)                      \
    std::lock_guard<std::mutex> lock(Mutex); \
    if (Enter(name))                          \
        return Refused;

extern "C" {

#ifndef FAKE_FTD2XX_PARTIAL
FT_STATUS FT_ListDevices(void* Arg1, void* Arg2, FT_DWORD Flags)
{
    FAKE_ENTER("FT_ListDevices")
    if (Flags & FT_LIST_NUMBER_ONLY) {
        *static_cast<FT_DWORD*>(Arg1) = static_cast<FT_DWORD>(Kits.size());
        return FT_OK;
    }
    // Here Arg1 is the index itself passed as a pointer value, whereas the count request above
    // treats it as an address to write to.
    const auto index = reinterpret_cast<uintptr_t>(Arg1);
    if (!(Flags & FT_LIST_BY_INDEX) || index >= Kits.size())
        return FT_DEVICE_NOT_FOUND;
    const std::string& text = (Flags & FT_OPEN_BY_DESCRIPTION) ? Kits[index].Description : Kits[index].Serial;
    std::snprintf(static_cast<char*>(Arg2), FT_LIST_TEXT_SIZE, "%s", text.c_str());
    return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE Handle, void* Buffer, FT_DWORD Count, FT_DWORD* Written)
{
    return OnKit("FT_Write", Handle, [&](TKit& Kit) {
        if (Kit.Unplugged)
            return FT_IO_ERROR;
        const auto* bytes = static_cast<const unsigned char*>(Buffer);
        Kit.Written.insert(Kit.Written.end(), bytes, bytes + Count);
        *Written = Count;
        return FT_OK;
    });
}
#endif

FT_STATUS FT_OpenEx(void* Arg1, FT_DWORD Flags, FT_HANDLE* Handle)
{
    FAKE_ENTER("FT_OpenEx")
    *Handle = nullptr;
    if (Flags != FT_OPEN_BY_SERIAL_NUMBER)
        return FT_INVALID_PARAMETER;
    for (size_t i = 0; i < Kits.size(); ++i) {
        if (Kits[i].Serial != static_cast<const char*>(Arg1))
            continue;
        if (Kits[i].Open || Kits[i].Unplugged)
            return FT_DEVICE_NOT_OPENED;
        Kits[i].Open = true;
        *Handle = reinterpret_cast<FT_HANDLE>(static_cast<uintptr_t>(i + 1));
        return FT_OK;
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_Close(FT_HANDLE Handle)
{
    // Does not look at Unplugged: a kit that was pulled out can still be closed.
    return OnKit("FT_Close", Handle, [&](TKit& Kit) {
        Kit.Open = false;
        Kit.Event = nullptr;
        return FT_OK;
    });
}

FT_STATUS FT_Read(FT_HANDLE Handle, void* Buffer, FT_DWORD Count, FT_DWORD* Read)
{
    return OnKit("FT_Read", Handle, [&](TKit& Kit) {
        if (Kit.Unplugged)
            return FT_IO_ERROR;
        // Does not wait for data: with 7 bytes stored and a Count of 4 it hands over 4 and leaves
        // 3, and with none stored it reports 0 and FT_OK.
        const FT_DWORD n = std::min<FT_DWORD>(Count, static_cast<FT_DWORD>(Kit.Received.size()));
        std::copy_n(Kit.Received.begin(), n, static_cast<unsigned char*>(Buffer));
        Kit.Received.erase(Kit.Received.begin(), Kit.Received.begin() + n);
        *Read = n;
        return FT_OK;
    });
}

FT_STATUS FT_SetBaudRate(FT_HANDLE Handle, FT_DWORD BaudRate)
{
    return OnKit("FT_SetBaudRate", Handle, [&](TKit& Kit) {
        Kit.Baud = BaudRate;
        return FT_OK;
    });
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE Handle, unsigned char WordLength, unsigned char StopBits,
                                    unsigned char Parity)
{
    return OnKit("FT_SetDataCharacteristics", Handle, [&](TKit& Kit) {
        Kit.Bits = WordLength;
        Kit.Stop = StopBits;
        Kit.Parity = Parity;
        return FT_OK;
    });
}

FT_STATUS FT_SetFlowControl(FT_HANDLE Handle, unsigned short FlowControl, unsigned char, unsigned char)
{
    return OnKit("FT_SetFlowControl", Handle, [&](TKit& Kit) {
        Kit.Flow = FlowControl;
        return FT_OK;
    });
}

FT_STATUS FT_Purge(FT_HANDLE Handle, FT_DWORD Mask)
{
    return OnKit("FT_Purge", Handle, [&](TKit& Kit) {
        if (Kit.Unplugged)
            return FT_IO_ERROR;
        Kit.LastPurge = Mask;
        // Only unread bytes are dropped; Written is left for the test to take, whatever the mask
        // says.
        if (Mask & FT_PURGE_RX)
            Kit.Received.clear();
        return FT_OK;
    });
}

FT_STATUS FT_SetTimeouts(FT_HANDLE Handle, FT_DWORD ReadTimeout, FT_DWORD WriteTimeout)
{
    return OnKit("FT_SetTimeouts", Handle, [&](TKit& Kit) {
        Kit.ReadTimeout = ReadTimeout;
        Kit.WriteTimeout = WriteTimeout;
        return FT_OK;
    });
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE Handle, FT_DWORD* RxBytes)
{
    return OnKit("FT_GetQueueStatus", Handle, [&](TKit& Kit) {
        if (Kit.Unplugged)
            return FT_IO_ERROR;
        *RxBytes = static_cast<FT_DWORD>(Kit.Received.size());
        return FT_OK;
    });
}

FT_STATUS FT_SetEventNotification(FT_HANDLE Handle, FT_DWORD Mask, void* Param)
{
    // Bytes already stored do not raise the new event; only a later feed or unplug does.
    return OnKit("FT_SetEventNotification", Handle, [&](TKit& Kit) {
        Kit.EventMask = Mask;
        Kit.Event = static_cast<FT_EVENT_HANDLE*>(Param);
        return FT_OK;
    });
}

// --- The test's side -------------------------------------------------------

void FakeFt_Reset()
{
    std::lock_guard<std::mutex> lock(Mutex);
    Kits.clear();
    Calls.clear();
    Failing.clear();
}

void FakeFt_AddKit(const char* Serial, const char* Description)
{
    std::lock_guard<std::mutex> lock(Mutex);
    TKit kit;
    kit.Serial = Serial;
    kit.Description = Description;
    Kits.push_back(kit);
}

void FakeFt_Fail(const char* EntryPoint)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Failing = EntryPoint;
}

unsigned FakeFt_Calls(const char* EntryPoint)
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Calls[EntryPoint];
}

void FakeFt_Feed(const char* Serial, const unsigned char* Bytes, unsigned Count)
{
    std::lock_guard<std::mutex> lock(Mutex);
    TKit* kit = KitBySerial(Serial);
    // Stored before the signal and under the same lock, so a woken thread that asks for the queue
    // status finds the bytes.
    kit->Received.insert(kit->Received.end(), Bytes, Bytes + Count);
    Signal(*kit);
}

unsigned FakeFt_Pending(const char* Serial)
{
    std::lock_guard<std::mutex> lock(Mutex);
    return static_cast<unsigned>(KitBySerial(Serial)->Received.size());
}

unsigned FakeFt_TakeWritten(const char* Serial, unsigned char* Buffer, unsigned Capacity)
{
    std::lock_guard<std::mutex> lock(Mutex);
    TKit* kit = KitBySerial(Serial);
    // Takes what fits and removes it from the kit; the rest stays for the next call.
    const unsigned n = std::min<unsigned>(Capacity, static_cast<unsigned>(kit->Written.size()));
    std::copy_n(kit->Written.begin(), n, Buffer);
    kit->Written.erase(kit->Written.begin(), kit->Written.begin() + n);
    return n;
}

void FakeFt_Unplug(const char* Serial)
{
    std::lock_guard<std::mutex> lock(Mutex);
    TKit* kit = KitBySerial(Serial);
    kit->Unplugged = true;
    Signal(*kit);
}

int FakeFt_IsOpen(const char* Serial)
{
    std::lock_guard<std::mutex> lock(Mutex);
    return KitBySerial(Serial)->Open ? 1 : 0;
}

// "baud bits stop parity flow read/write events purge" of a kit, as set.
const char* FakeFt_Settings(const char* Serial)
{
    std::lock_guard<std::mutex> lock(Mutex);
    const TKit& k = *KitBySerial(Serial);
    char text[128];
    // With the link's settings this gives "2400 8 0 2 0 250/250 3 0"; the last field turns to 3
    // after a close that purges both queues.
    std::snprintf(text, sizeof text, "%u %d %d %d %d %u/%u %u %u", k.Baud, k.Bits, k.Stop, k.Parity, k.Flow,
                  k.ReadTimeout, k.WriteTimeout, k.EventMask, k.LastPurge);
    SettingsText = text;
    return SettingsText.c_str();
}

} // extern "C"
