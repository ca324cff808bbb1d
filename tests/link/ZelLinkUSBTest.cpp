/*
 * Runs TZelLinkUSB against two replacements for real hardware: the kernel's driver over a made-up
 * sysfs tree with pseudo-terminals, and FTDI's D2XX interface served by a fake shared library. A
 * typical test makes a link, opens a kit by serial number and works from both ends: it checks at
 * the device side what the link wrote, and feeds bytes there that should arrive as messages in
 * Received. Reading happens on a thread while messages are expected on the main thread, so the
 * tests wait on conditions before they compare.
 */
#include "link/ZelLinkUSB.h"

#include "LinkFixtures.h"
#include "support/OtherProcess.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const TZelLinkMessage Request = MakeMessage(0, 127, 0x10, {2, 44});
const TZelLinkMessage ReplyA = MakeMessage(5, 33, 0x7F, {2, 44});
const TZelLinkMessage ReplyB = MakeMessage(6, 34, 0x01, {});
// The data values 0x7F and 0 sit at the two ends of the range that cannot be taken for a start or
// end byte.
const TZelLinkMessage ReplyC = MakeMessage(7, 33, 0x02, {0x7F, 0, 1});

// ---------------------------------------------------------------------------
// The kernel's driver over a sysfs tree in a temporary folder, whose tty
// nodes are pseudo-terminals.

class KernelDriverTest : public ::testing::Test {
protected:
    // Four devices cover the choices: a kit, an FTDI chip that is no kit, a kit's product name
    // under another vendor, and a kit with two ports. Only ttyUSB0 and ttyUSB1 get a node, so
    // ttyUSB3 and ttyUSB4 are listed by sysfs but cannot be opened.
    void SetUp() override
    {
        ASSERT_TRUE(Root.isValid() && Kit.Valid() && Uart.Valid());
        AddUsbDevice("1-1", "0403", "USB Interface Kit", "KIT001", {"ttyUSB0"});
        AddUsbDevice("1-2", "0403", "FT232R USB UART", "A1B2", {"ttyUSB1"});
        AddUsbDevice("1-3", "046d", "USB Interface Kit", "MOUSE", {"ttyUSB2"});
        AddUsbDevice("2-1", "0403", "USB Interface Kit", "DUAL", {"ttyUSB3", "ttyUSB4"});
        fs::create_directories(DevRoot());
        fs::create_symlink(Kit.SlavePath, DevRoot() / "ttyUSB0");
        fs::create_symlink(Uart.SlavePath, DevRoot() / "ttyUSB1");
    }

    fs::path SysRoot() const { return fs::path(Root.path().toStdString()) / "sys"; }
    fs::path DevRoot() const { return fs::path(Root.path().toStdString()) / "dev"; }

    // Lays out one interface folder per tty, as in 2-1/2-1:1.0/ttyUSB3/tty and
    // 2-1/2-1:1.1/ttyUSB4/tty for the two-port kit. The attribute files end in a newline, which
    // must not show up in the link's answers: the expected serial numbers have none.
    void AddUsbDevice(const std::string& Name, const std::string& Vendor, const std::string& Product,
                      const std::string& Serial, const std::vector<std::string>& Ttys) const
    {
        const fs::path dir = SysRoot() / "bus/usb/devices" / Name;
        fs::create_directories(dir);
        std::ofstream(dir / "idVendor") << Vendor << "\n";
        std::ofstream(dir / "product") << Product << "\n";
        std::ofstream(dir / "serial") << Serial << "\n";
        for (size_t i = 0; i < Ttys.size(); ++i)
            fs::create_directories(dir / (Name + ":1." + std::to_string(i)) / Ttys[i] / "tty");
    }

    std::unique_ptr<TZelLinkUSB> MakeLink()
    {
        auto link = std::make_unique<TZelLinkUSB>(nullptr, MakeKernelFtdi({SysRoot().string(), DevRoot().string()}));
        link->OnMessageReceive = Received.Handler();
        return link;
    }

    QTemporaryDir Root;
    TPty Kit;
    TPty Uart;
    TReceived Received;
};

} // namespace

TEST_F(KernelDriverTest, ListsFtdiDevicesByIndexWithDescriptionAndSerialNumber)
{
    auto link = MakeLink();
    // The other vendor's device is left out and the two-port kit counts twice, with A or B added
    // to its serial number and description.
    ASSERT_EQ(link->DeviceCount(), 4);
    const std::pair<std::string, std::string> expected[] = {
        {"KIT001", "USB Interface Kit"},
        {"A1B2", "FT232R USB UART"},
        {"DUALA", "USB Interface Kit A"},
        {"DUALB", "USB Interface Kit B"},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(link->SerialNumber(i), expected[i].first) << i;
        EXPECT_EQ(link->Description(i), expected[i].second) << i;
    }
    EXPECT_EQ(link->SerialNumber(4), "");
    EXPECT_EQ(link->Description(-1), "");
}

TEST_F(KernelDriverTest, KitTtysAreKeptOutOfTheSerialPorts)
{
    // Vendor and product must both match: ttyUSB1 is FTDI but no kit, ttyUSB2 has the product name
    // but the wrong vendor. Device nodes are not needed, as ttyUSB3 shows.
    EXPECT_EQ(UsbInterfaceKitTtys(SysRoot().string()), (std::set<std::string>{"ttyUSB0", "ttyUSB3", "ttyUSB4"}));
}

TEST_F(KernelDriverTest, OpensAKitBySerialNumberAndCarriesFramesBothWays)
{
    auto link = MakeLink();
    ASSERT_TRUE(link->Open("KIT001"));
    EXPECT_TRUE(link->IsOpen("KIT001"));
    EXPECT_TRUE(link->SendMessage("KIT001", Request));
    EXPECT_EQ(Kit.Read(FrameBytes(Request).size()), FrameBytes(Request));

    // 0xFF reaches the kit's reader as it is: no error marking here.
    Kit.Write(Concat({FrameBytes(ReplyA), FrameBytes(ReplyB)}));
    Kit.Write(FrameBytes(ReplyC));
    ASSERT_TRUE(WaitUntil([&] { return Received.Items.size() >= 3; }));
    EXPECT_EQ(Received.Messages(), (std::vector<TZelLinkMessage>{ReplyA, ReplyB, ReplyC}));
    EXPECT_EQ(Received.Items[0].first, "KIT001");
    EXPECT_TRUE(Received.AllOnMainThread);

    EXPECT_TRUE(link->Close("KIT001"));
    EXPECT_FALSE(link->IsOpen("KIT001"));
    EXPECT_TRUE(link->Open("KIT001")) << "the kit was let go of";
}

TEST_F(KernelDriverTest, AKitThatCannotBeOpenedFailsAtItsFirstSetting)
{
    auto link = MakeLink();
    for (const char* serial : {"NOPE", "DUALA" /* no tty node */, "MOUSE" /* not FTDI */}) {
        try {
            link->Open(serial);
            ADD_FAILURE() << serial << " opened";
        } catch (const EGeneralCommError& e) {
            EXPECT_STREQ(e.what(), "Error setting event notification!");
        }
        EXPECT_FALSE(link->IsOpen(serial));
    }
}

TEST_F(KernelDriverTest, AKitHeldByAnotherProgramSaysWhoHoldsItAndOpensOnceFree)
{
    auto link = MakeLink();
    {
        // The holder lives in this inner scope so that it is gone before the Open that must
        // succeed.
        TPortHolderProcess holder(Kit.SlavePath, "kitholder");
        ASSERT_TRUE(holder.Holding());
        try {
            link->Open("KIT001");
            ADD_FAILURE() << "opened";
        } catch (const EGeneralCommError& e) {
            EXPECT_STREQ(e.what(), "Error setting event notification!");
            // Fault tells busy from absent: a held port carries a text for the user, while a kit
            // without a device node is marked Absent.
            EXPECT_FALSE(e.Fault().Absent);
            EXPECT_EQ(e.Fault().Text, "USB Interface Kit KIT001 (" + (DevRoot() / "ttyUSB0").string() + ") is busy: process " +
                                          std::to_string(holder.Process()) +
                                          " (kitholder) holds it. It is opened as soon as it is free.");
        }
        EXPECT_FALSE(link->IsOpen("KIT001"));
    }
    EXPECT_TRUE(link->Open("KIT001"));
    // A kit listed without its device node is not there (yet): nothing to say.
    try {
        link->Open("DUALA");
        ADD_FAILURE() << "opened";
    } catch (const EGeneralCommError& e) {
        EXPECT_TRUE(e.Fault().Absent);
    }
}

TEST_F(KernelDriverTest, TheKitsGoThroughTheKernelDriverWhileItHoldsOneAndTheLogSaysSo)
{
    const TKernelFtdiPaths paths{SysRoot().string(), DevRoot().string()};
    // No library: the kernel's driver, and nothing worth a line.
    TFtd2xxChoice choice = ChooseFtd2xx("libftd2xx-absent.so", paths);
    ASSERT_TRUE(choice.Ftd2xx);
    EXPECT_EQ(choice.Notice, "");
    EXPECT_EQ(TZelLinkUSB(nullptr, std::move(choice.Ftd2xx)).DeviceCount(), 4);

    // The library (the tests' stand-in) is installed, but the driver holds
    // kits: the library could not open them, so the driver serves them.
    choice = ChooseFtd2xx("libftd2xx.so", paths);
    ASSERT_TRUE(choice.Ftd2xx);
    // Only kits are named, so A1B2 is missing here although the link still counts it below.
    EXPECT_EQ(choice.Notice, "USB Interface Kits are used through the kernel's serial driver, which holds "
                             "KIT001 (ttyUSB0), DUALA (ttyUSB3), DUALB (ttyUSB4); FTDI's D2XX library is "
                             "installed but cannot open a kit the driver holds.");
    EXPECT_EQ(TZelLinkUSB(nullptr, std::move(choice.Ftd2xx)).DeviceCount(), 4);

    // Once no kit is held by the driver, the library serves them.
    fs::remove_all(SysRoot() / "bus/usb/devices");
    fs::create_directories(SysRoot() / "bus/usb/devices");
    choice = ChooseFtd2xx("libftd2xx.so", paths);
    ASSERT_TRUE(choice.Ftd2xx);
    EXPECT_EQ(choice.Notice, "USB Interface Kits are used through FTDI's D2XX library.");
}

TEST_F(KernelDriverTest, AnUnpluggedKitStopsReadingAndCanStillBeClosed)
{
    auto link = MakeLink();
    ASSERT_TRUE(link->Open("KIT001"));
    Kit.Write(FrameBytes(ReplyA));
    ASSERT_TRUE(WaitUntil([&] { return Received.Items.size() == 1; }));
    // Closing the master end hangs up the terminal, which stands for pulling the plug. The link
    // does not close the kit by itself, so IsOpen stays true until Close.
    Kit.CloseMaster();
    EXPECT_TRUE(link->IsOpen("KIT001"));
    // Either outcome is accepted here: Close may return or report that the buffers could not be
    // cleared. What must hold is that the kit counts as closed afterwards.
    try {
        link->Close("KIT001");
    } catch (const EGeneralCommError& e) {
        EXPECT_STREQ(e.what(), "Error clearing buffers!");
    }
    EXPECT_FALSE(link->IsOpen("KIT001"));
}

// ---------------------------------------------------------------------------
// FTDI's library, played by the fake libftd2xx.so that the tests build.

namespace {

// The fake library's own controls, reached through the same loaded library.
class FakeLibrary {
public:
    // Loading a library that the process already has gives the same instance with one more
    // reference, so these controls act on the very kits that the link under test sees. The partial
    // build is a separate file with kits of its own, so it needs its own FakeLibrary.
    explicit FakeLibrary(const char* Name = "libftd2xx.so") : Handle(dlopen(Name, RTLD_NOW | RTLD_LOCAL)) {}
    ~FakeLibrary()
    {
        if (Handle)
            dlclose(Handle);
    }
    bool Loaded() const { return Handle != nullptr; }

    // F is a function type, such as void(const char*). dlsym gives null for a name the library
    // does not export, and the callers below call the result at once, so Name must be an exported
    // one.
    template <typename F>
    F* Get(const char* Name) const
    {
        return reinterpret_cast<F*>(dlsym(Handle, Name));
    }
    void Reset() const { Get<void()>("FakeFt_Reset")(); }
    void AddKit(const char* Serial, const char* Description) const
    {
        Get<void(const char*, const char*)>("FakeFt_AddKit")(Serial, Description);
    }
    void Fail(const char* EntryPoint) const { Get<void(const char*)>("FakeFt_Fail")(EntryPoint); }
    unsigned Calls(const char* EntryPoint) const { return Get<unsigned(const char*)>("FakeFt_Calls")(EntryPoint); }
    void Feed(const char* Serial, const TBytes& Bytes) const
    {
        Get<void(const char*, const unsigned char*, unsigned)>("FakeFt_Feed")(Serial, Bytes.data(),
                                                                            static_cast<unsigned>(Bytes.size()));
    }
    unsigned Pending(const char* Serial) const { return Get<unsigned(const char*)>("FakeFt_Pending")(Serial); }
    TBytes TakeWritten(const char* Serial) const
    {
        unsigned char buffer[1024];
        const unsigned n = Get<unsigned(const char*, unsigned char*, unsigned)>("FakeFt_TakeWritten")(
            Serial, buffer, sizeof buffer);
        return TBytes(buffer, buffer + n);
    }
    void Unplug(const char* Serial) const { Get<void(const char*)>("FakeFt_Unplug")(Serial); }
    bool IsOpen(const char* Serial) const { return Get<int(const char*)>("FakeFt_IsOpen")(Serial) != 0; }
    std::string Settings(const char* Serial) const
    {
        return Get<const char*(const char*)>("FakeFt_Settings")(Serial);
    }

private:
    void* Handle;
};

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Fake.Loaded()) << "the fake library is not on the test's run path";
        // The library may stay loaded between tests with its kits and counts, so a test has to
        // start by emptying it.
        Fake.Reset();
        Fake.AddKit("FT0001", "USB Interface Kit");
        Fake.AddKit("FT0002", "Something Else");
    }

    std::unique_ptr<TZelLinkUSB> MakeLink(const char* Name = "libftd2xx.so")
    {
        auto library = LoadFtd2xxLibrary(Name);
        // ASSERT_TRUE would not compile here, as it returns void from a function that returns a
        // link.
        EXPECT_TRUE(library) << Name;
        auto link = std::make_unique<TZelLinkUSB>(nullptr, std::move(library));
        link->OnMessageReceive = Received.Handler();
        return link;
    }

    // Feeds Bytes and waits until the kit's thread has read them all.
    void FeedAndWaitRead(const TBytes& Bytes)
    {
        Fake.Feed("FT0001", Bytes);
        ASSERT_TRUE(SpinUntil([&] { return Fake.Pending("FT0001") == 0; }));
    }

    FakeLibrary Fake;
    TReceived Received;
};

} // namespace

TEST_F(LibraryTest, IsLoadedByBareNameFromTheLibraryPathsOnly)
{
    EXPECT_TRUE(LoadFtd2xxLibrary());
    // A name with a slash is a path to dlopen, which would bypass the search of the library paths;
    // such names are refused.
    for (const char* name : {"./libftd2xx.so", "lib/fakeftd2xx/libftd2xx.so", "/usr/lib/libftd2xx.so",
                             "libftd2xx-absent.so", ""})
        EXPECT_FALSE(LoadFtd2xxLibrary(name)) << name;
}

TEST_F(LibraryTest, ListsOpensConfiguresAndCarriesFramesBothWays)
{
    auto link = MakeLink();
    ASSERT_EQ(link->DeviceCount(), 2);
    EXPECT_EQ(link->SerialNumber(1), "FT0002");
    EXPECT_EQ(link->Description(0), "USB Interface Kit");
    EXPECT_EQ(link->Description(2), "");

    ASSERT_TRUE(link->Open("FT0001"));
    // 2400 baud, 8 bits, 1 stop bit (0), even parity (2), no flow control,
    // 250 ms time-outs, characters and modem status signalled.
    EXPECT_EQ(Fake.Settings("FT0001"), "2400 8 0 2 0 250/250 3 0");
    EXPECT_TRUE(link->SendMessage("FT0001", Request));
    EXPECT_EQ(Fake.TakeWritten("FT0001"), FrameBytes(Request));

    const TBytes a = FrameBytes(ReplyA);
    // Frame A is seven bytes, so the first feed ends right after its header. Waiting for it to be
    // read makes the split real: otherwise one FT_Read could take both feeds.
    FeedAndWaitRead(TBytes(a.begin(), a.begin() + 4));
    FeedAndWaitRead(Concat({TBytes(a.begin() + 4, a.end()), FrameBytes(ReplyB)}));
    Fake.Feed("FT0001", FrameBytes(ReplyC));
    ASSERT_TRUE(WaitUntil([&] { return Received.Items.size() >= 3; }));
    EXPECT_EQ(Received.Messages(), (std::vector<TZelLinkMessage>{ReplyA, ReplyB, ReplyC}));
    EXPECT_TRUE(Received.AllOnMainThread);

    EXPECT_TRUE(link->Close("FT0001"));
    // The last field of the settings is the purge mask: 3 is the receive bit 1 plus the transmit
    // bit 2. The fake looks the kit up by serial number, so this works after the close.
    EXPECT_EQ(Fake.Settings("FT0001").substr(Fake.Settings("FT0001").rfind(' ') + 1), "3") << "both queues purged";
    EXPECT_FALSE(Fake.IsOpen("FT0001"));
}

TEST_F(LibraryTest, CloseWithADeliveryQueuedReturnsAndNothingIsDeliveredAfter)
{
    auto link = MakeLink();
    ASSERT_TRUE(link->Open("FT0001"));
    Fake.Feed("FT0001", Concat({FrameBytes(ReplyA), FrameBytes(ReplyB)}));
    // Waits for the reading only, not for the messages to arrive. Close must neither hang on a
    // delivery that is still queued nor let it through; DrainEvents gives a leftover one its
    // chance to appear.
    ASSERT_TRUE(SpinUntil([&] { return Fake.Pending("FT0001") == 0; }));
    EXPECT_TRUE(link->Close("FT0001"));
    DrainEvents();
    EXPECT_TRUE(Received.Items.empty());
}

TEST_F(LibraryTest, SendingToOrClosingAKitThatIsNotOpenTouchesNothing)
{
    auto link = MakeLink();
    ASSERT_TRUE(link->Open("FT0001"));
    // The counts are compared across the two refused calls, which shows that the link turns them
    // down itself without asking the library.
    const unsigned writes = Fake.Calls("FT_Write");
    const unsigned closes = Fake.Calls("FT_Close");
    EXPECT_FALSE(link->SendMessage("FT0002", Request));
    EXPECT_FALSE(link->Close("FT0002"));
    EXPECT_EQ(Fake.Calls("FT_Write"), writes);
    EXPECT_EQ(Fake.Calls("FT_Close"), closes);
    EXPECT_TRUE(link->IsOpen("FT0001"));
}

TEST_F(LibraryTest, AKitTheLibraryCannotOpenSaysSoWithTheLibrarysStatus)
{
    auto first = MakeLink();
    auto second = MakeLink();
    ASSERT_TRUE(first->Open("FT0001"));
    try {
        // Both links reach the same loaded library, where FT_OpenEx refuses a kit that is already
        // open with FT_DEVICE_NOT_OPENED. An unknown serial number gets FT_DEVICE_NOT_FOUND
        // instead, which becomes Absent.
        second->Open("FT0001");
        ADD_FAILURE() << "opened twice";
    } catch (const EGeneralCommError& e) {
        EXPECT_STREQ(e.what(), "Error setting event notification!");
        EXPECT_EQ(e.Fault().Text, "USB Interface Kit FT0001 cannot be opened: FTDI's library answered status 3 (device "
                                  "not opened); another program, or the kernel's serial driver, may hold it.");
    }
    try {
        second->Open("FT0404");
        ADD_FAILURE() << "opened a kit that is not there";
    } catch (const EGeneralCommError& e) {
        EXPECT_TRUE(e.Fault().Absent);
    }
}

TEST_F(LibraryTest, SettingFailuresRaiseTheirTextsAndCloseTheKit)
{
    const std::pair<const char*, const char*> cases[] = {
        {"FT_SetEventNotification", "Error setting event notification!"},
        {"FT_SetBaudRate", "Error setting baudrate!"},
        {"FT_SetDataCharacteristics", "Error setting data characteristics!"},
        {"FT_SetFlowControl", "Error setting flow control!"},
        {"FT_SetTimeouts", "Error setting time-out values!"},
    };
    auto link = MakeLink();
    for (const auto& [entry, text] : cases) {
        // Replaces the entry point that failed in the previous round. The kit must be closed after
        // each failure, or FT_OpenEx would refuse it in the next round and the wrong step would be
        // tested.
        Fake.Fail(entry);
        try {
            link->Open("FT0001");
            ADD_FAILURE() << entry;
        } catch (const EGeneralCommError& e) {
            EXPECT_STREQ(e.what(), text);
        }
        EXPECT_FALSE(link->IsOpen("FT0001")) << entry;
        EXPECT_FALSE(Fake.IsOpen("FT0001")) << entry;
    }
}

TEST_F(LibraryTest, ReadAndWriteFailures)
{
    auto link = MakeLink();
    ASSERT_TRUE(link->Open("FT0001"));
    Fake.Fail("FT_Write");
    try {
        link->SendMessage("FT0001", Request);
        ADD_FAILURE() << "sent";
    } catch (const EWriteCommError& e) {
        EXPECT_STREQ(e.what(), "Error writing to USB device!");
    }
    // A failed read ends the thread quietly; the kit stays open.
    Fake.Fail("FT_Read");
    // The feed wakes the reading thread, whose FT_Read is then refused. IsReceiving turning false
    // shows that the thread has ended, while IsOpen is unaffected.
    Fake.Feed("FT0001", FrameBytes(ReplyA));
    ASSERT_TRUE(WaitUntil([&] { return !link->IsReceiving("FT0001"); }));
    EXPECT_TRUE(link->IsOpen("FT0001"));
    Fake.Fail("");
    EXPECT_TRUE(link->Close("FT0001"));
    EXPECT_TRUE(Received.Items.empty());
}

TEST_F(LibraryTest, AnUnpluggedKitStopsReadingAndItsCloseReportsThePurge)
{
    auto link = MakeLink();
    ASSERT_TRUE(link->Open("FT0001"));
    const unsigned queries = Fake.Calls("FT_GetQueueStatus");
    Fake.Unplug("FT0001");
    // Unplug signals the kit's event, and the thread answers by asking for the queue status. The
    // fake counts that call even though it refuses it, so a higher count shows that the thread has
    // noticed.
    ASSERT_TRUE(SpinUntil([&] { return Fake.Calls("FT_GetQueueStatus") > queries; }));
    EXPECT_TRUE(link->IsOpen("FT0001"));
    EXPECT_TRUE(link->IsReceiving("FT0001")) << "the thread waits to be closed";
    try {
        // FT_Purge is refused on an unplugged kit and leads to this error, but FT_Close is still
        // carried out.
        link->Close("FT0001");
        ADD_FAILURE() << "closed without an error";
    } catch (const EGeneralCommError& e) {
        EXPECT_STREQ(e.what(), "Error clearing buffers!");
    }
    EXPECT_FALSE(link->IsOpen("FT0001"));
    EXPECT_FALSE(Fake.IsOpen("FT0001")) << "the kit was closed all the same";
}

TEST_F(LibraryTest, WithoutTheLibraryThereAreNoKits)
{
    TZelLinkUSB link(nullptr, LoadFtd2xxLibrary("libftd2xx-absent.so"));
    EXPECT_EQ(link.DeviceCount(), -1);
    EXPECT_EQ(link.SerialNumber(0), "");
    EXPECT_EQ(link.Description(0), "");
    EXPECT_FALSE(link.SendMessage("FT0001", Request));
    try {
        link.Open("FT0001");
        ADD_FAILURE() << "opened";
    } catch (const EGeneralCommError& e) {
        EXPECT_STREQ(e.what(), "Error setting event notification!");
    }
    EXPECT_FALSE(link.IsOpen("FT0001"));
}

TEST_F(LibraryTest, AMissingEntryPointFailsAsALibraryError)
{
    // This build of the library lacks FT_ListDevices and FT_Write.
    auto link = MakeLink("libftd2xx-partial.so");
    FakeLibrary partial("libftd2xx-partial.so");
    ASSERT_TRUE(partial.Loaded());
    partial.Reset();
    partial.AddKit("FT0009", "USB Interface Kit");
    EXPECT_EQ(link->DeviceCount(), -1);
    EXPECT_EQ(link->SerialNumber(0), "");
    // Opening needs neither of the lacking functions, so it works although listing gave -1. A
    // missing FT_Write shows up as the same error as a failed one.
    ASSERT_TRUE(link->Open("FT0009"));
    try {
        link->SendMessage("FT0009", Request);
        ADD_FAILURE() << "sent";
    } catch (const EWriteCommError& e) {
        EXPECT_STREQ(e.what(), "Error writing to USB device!");
    }
    EXPECT_TRUE(link->Close("FT0009"));
}
