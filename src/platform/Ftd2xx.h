#pragma once

#include "platform/SerialPort.h"

#include <pthread.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

// The part of FTDI's D2XX interface that the USB link calls, declared here
// from FTDI's public documentation for Linux (DWORD and ULONG are 32 bits
// there, a handle is a pointer).
using FT_STATUS = unsigned int;
using FT_HANDLE = void*;
using FT_DWORD = unsigned int;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_INVALID_BAUD_RATE = 7;
// Not a status of the library: what an entry point it lacks answers, so
// that every operation behaves as on a library error.
constexpr FT_STATUS FT_MISSING_ENTRY_POINT = 20;

constexpr FT_DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr FT_DWORD FT_LIST_BY_INDEX = 0x40000000u;
constexpr FT_DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr FT_DWORD FT_OPEN_BY_DESCRIPTION = 2;
constexpr FT_DWORD FT_EVENT_RXCHAR = 1;
constexpr FT_DWORD FT_EVENT_MODEM_STATUS = 2;
constexpr unsigned char FT_BITS_7 = 7;
constexpr unsigned char FT_BITS_8 = 8;
constexpr unsigned char FT_STOP_BITS_1 = 0;
constexpr unsigned char FT_STOP_BITS_2 = 2;
constexpr unsigned char FT_PARITY_NONE = 0;
constexpr unsigned char FT_PARITY_ODD = 1;
constexpr unsigned char FT_PARITY_EVEN = 2;
constexpr unsigned short FT_FLOW_NONE = 0x0000;
constexpr unsigned short FT_FLOW_RTS_CTS = 0x0100;
constexpr unsigned short FT_FLOW_XON_XOFF = 0x0400;
constexpr FT_DWORD FT_PURGE_RX = 1;
constexpr FT_DWORD FT_PURGE_TX = 2;
// Buffer size of a description or serial number from FT_ListDevices.
constexpr size_t FT_LIST_TEXT_SIZE = 64;

// What FT_SetEventNotification signals on Linux: the condition is
// signalled, without a predicate, when characters arrive.
struct FT_EVENT_HANDLE {
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

// The entry points, as the library exports them. A fresh table answers
// FT_MISSING_ENTRY_POINT from every entry.
struct TFtd2xxEntryPoints {
    FT_STATUS (*FT_ListDevices)(void* Arg1, void* Arg2, FT_DWORD Flags);
    FT_STATUS (*FT_OpenEx)(void* Arg1, FT_DWORD Flags, FT_HANDLE* Handle);
    FT_STATUS (*FT_Close)(FT_HANDLE Handle);
    FT_STATUS (*FT_Write)(FT_HANDLE Handle, void* Buffer, FT_DWORD Count, FT_DWORD* Written);
    FT_STATUS (*FT_Read)(FT_HANDLE Handle, void* Buffer, FT_DWORD Count, FT_DWORD* Read);
    FT_STATUS (*FT_SetBaudRate)(FT_HANDLE Handle, FT_DWORD BaudRate);
    FT_STATUS (*FT_SetDataCharacteristics)(FT_HANDLE Handle, unsigned char WordLength, unsigned char StopBits,
                                           unsigned char Parity);
    FT_STATUS (*FT_SetFlowControl)(FT_HANDLE Handle, unsigned short FlowControl, unsigned char XonChar,
                                   unsigned char XoffChar);
    FT_STATUS (*FT_Purge)(FT_HANDLE Handle, FT_DWORD Mask);
    FT_STATUS (*FT_SetTimeouts)(FT_HANDLE Handle, FT_DWORD ReadTimeout, FT_DWORD WriteTimeout);
    FT_STATUS (*FT_GetQueueStatus)(FT_HANDLE Handle, FT_DWORD* RxBytes);
    FT_STATUS (*FT_SetEventNotification)(FT_HANDLE Handle, FT_DWORD Mask, void* Param);

    TFtd2xxEntryPoints();
};

// A provider of the entry points: FTDI's library, the kernel's FTDI driver,
// or a test's fake. A plain TFtd2xx has none (no USB support).
class TFtd2xx {
public:
    virtual ~TFtd2xx() = default;
    TFtd2xxEntryPoints Entry;

    // A descriptor that turns readable when the kit has received characters
    // (or went away), for poll(); -1 when the provider signals the
    // notification event instead.
    virtual int ReceiveDescriptor(FT_HANDLE Handle) const;

    // Why the last FT_OpenEx failed, where the provider can tell: the kit's
    // device node and the system's reason. False when it cannot tell.
    struct TOpenFailure {
        std::string Path;
        TPortOpenError Error;
    };
    virtual bool LastOpenFailure(TOpenFailure& Failure) const;
};

// FTDI's library, found by its bare name in the system's library paths
// only (never the current folder: a name with a slash is refused); null
// when it is not there. Entry points it lacks answer FT_MISSING_ENTRY_POINT.
std::unique_ptr<TFtd2xx> LoadFtd2xxLibrary(const std::string& BareName = "libftd2xx.so");

// The kernel's FTDI driver: kits listed from sysfs, driven through their
// tty nodes. Null when there is no USB in sysfs. One at a time: the roots
// are the provider's entry points' only context.
struct TKernelFtdiPaths {
    std::string SysfsRoot = "/sys";
    std::string DevRoot = "/dev";
};
std::unique_ptr<TFtd2xx> MakeKernelFtdi(const TKernelFtdiPaths& Paths = {});

// The library when it is installed, otherwise the kernel's driver.
std::unique_ptr<TFtd2xx> MakeDefaultFtd2xx();

// The way to the kits, with a line for the log that says which way it is
// where that is not plain. FTDI's library cannot open a kit that the
// kernel's serial driver holds (it has a ttyUSB node), so while one does,
// the kits go through the kernel's driver even when the library is
// installed.
struct TFtd2xxChoice {
    std::unique_ptr<TFtd2xx> Ftd2xx;
    std::string Notice; // empty where nothing needs saying
};
TFtd2xxChoice ChooseFtd2xx(const std::string& LibraryName = "libftd2xx.so", const TKernelFtdiPaths& Paths = {});

// An FTDI device the kernel driver serves, one per serial interface.
struct TFtdiUsbDevice {
    std::string SerialNumber; // with "A", "B"... on chips of several interfaces
    std::string Description;  // likewise with " A", " B"...
    std::string Product;      // the USB product string as it is
    std::string TtyName;      // "ttyUSB0"
};
std::vector<TFtdiUsbDevice> ScanFtdiDevices(const std::string& SysfsRoot);

// What the kits are called; only these are taken up.
constexpr const char* UsbInterfaceKitDescription = "USB Interface Kit";
// The ttys ("ttyUSB0") of the USB Interface Kits: the USB link serves them,
// so they are no serial ports by default.
std::set<std::string> UsbInterfaceKitTtys(const std::string& SysfsRoot = "/sys");
