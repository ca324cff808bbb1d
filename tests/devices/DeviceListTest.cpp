/*
 * Runs the device list against fake serial and USB links and fake device families. A message
 * delivered on a port makes the list add a device for that port and address, create its family
 * through the Families.Create hook, ask for identification and pass the message on. Refresh then
 * polls the families and copies their state into the devices. Tests change the fakes between these
 * steps and check the list, the links' logs and the family records. Calls can wait inside the
 * event loop, so some tests queue events first and then start the call that lets them run.
 */
#include "devices/DeviceList.h"

#include "support/FakeLinks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <memory>

namespace {

// What a fake family saw; kept outside the family so that it outlives it.
struct TFamilyRecord {
    int DeviceType = -1;
    std::vector<std::string> Commands;
    std::vector<uint8_t> Processed; // codes of the messages processed
    std::string Name;
    int Resets = 0;
    bool Destroyed = false;
};

// A family whose answers the test sets. Messages with code 99 count as
// reception errors. When WaitOnCommand or WaitOnProgram is set, the call
// waits for an acknowledgement that the test delivers.
class TFakeFamily : public TFamilyInterface {
public:
    explicit TFakeFamily(std::shared_ptr<TFamilyRecord> Record) : R(std::move(Record)) {}
    // Written through the shared record, so a test can still tell afterwards when the list freed
    // the family.
    ~TFakeFamily() override { R->Destroyed = true; }

    bool Connected = true;
    bool Complete = false;
    int Errors = 0;
    int32_t Ver = -1;
    std::string DevName;
    bool WaitOnCommand = false;
    bool WaitOnProgram = false;

    // Ends a wait in SendCommand or ProgramSettings with success.
    void Acknowledge() { Flags.SetAcknowledge(0); }

    bool IsConnected() override { return Connected; }
    bool IsComplete() override { return Complete; }
    // Data counts as incomplete again after a reset, so the device cannot be ready until a test
    // sets Complete once more.
    bool ResetData() override { ++R->Resets; Complete = false; return true; }
    int32_t ErrorCount() override { return Errors; }
    int32_t Version() override { return Ver; }
    int32_t Revision() override { return -1; }
    bool SetName(const std::string& Name) override { R->Name = Name; return true; }
    std::string GetName() override { return R->Name; }
    std::string GetDeviceName() override { return DevName; }
    std::string GetDescription() override { return "Battery Monitor"; }
    bool SendCommand(const std::string& Name) override
    {
        R->Commands.push_back(Name);
        // A real send, so the link's log shows which port the request left through, or the write
        // fails when the test wants it to.
        Send(PackMessage(0, 0, 127, 1, 0, 0));
        if (!WaitOnCommand)
            return true;
        const bool ok = WaitForAcknowledge(Flags, 30000);
        // The record gets this entry only if the family is still alive when the wait returns;
        // freeing it earlier would break here.
        R->Commands.push_back(Name + " done"); // touches the family after the wait
        return ok;
    }
    void ProcessMessage(const TZelLinkMessage& Msg) override
    {
        R->DeviceType = Msg.DeviceType;
        R->Processed.push_back(Msg.Code);
        // The list reads this count through ErrorCount and removes the device when it reaches
        // five.
        if (Msg.Code == 99)
            ++Errors;
    }
    bool BeginSettings() override { return true; }
    bool ProgramSettings() override
    {
        if (!WaitOnProgram)
            return true;
        const bool ok = WaitForAcknowledge(Flags, 30000);
        R->Commands.push_back(ok ? "programmed" : "program failed");
        return ok;
    }
    bool SetParameter(const std::string&, int32_t) override { return true; }
    bool GetParameter(const std::string& Name, TDeviceParameter& P) override
    {
        // Any other name leaves the caller's record untouched, which the list's own GetParameter
        // must preserve.
        if (Name != "PAR_VOLTAGE")
            return false;
        P = MakeParameter("Parameter", "Battery", "Voltage", "23.5", "V", 235, 0, 999, 1);
        return true;
    }
    std::vector<TNamedValue> ListValues() override { return {}; }

private:
    std::shared_ptr<TFamilyRecord> R;
};

// A message without data from the given address. Code 1 has no special meaning to the fake family,
// unlike 99.
TZelLinkMessage From(uint8_t address, uint8_t type, uint8_t code = 1)
{
    TZelLinkMessage m = PackMessage(0, address, type, code, 0, 0);
    return m;
}

class DeviceListTest : public ::testing::Test {
protected:
    // Ports are opened last, once the links, the enabled ports and the supported types are in
    // place.
    DeviceListTest()
    {
        com.Ports = {"COM1", "COM2", "COM3"};
        list.COMInterface = &com;
        list.USBInterface = &usb;
        list.EnabledCOMPorts = "COM1,COM2,COM3";
        // Types 33 and 34 are the supported ones, and the text after the equals sign is the name a
        // device of that type gets.
        list.SupportedIDs = {"ID033=Kalvex Lite", "ID034=Kalvex Pro"};
        // Runs once for each family the list creates, so records and families are in order of
        // creation, not of position in the list. After a removal the two orders differ.
        list.Families.Create = [this](int32_t) {
            records.push_back(std::make_shared<TFamilyRecord>());
            auto family = std::make_unique<TFakeFamily>(records.back());
            families.push_back(family.get());
            // Settings must be applied here, before the list gets the family, because the
            // identification request follows within the same delivery.
            if (configure)
                configure(*family);
            return family;
        };
        list.OpenPorts();
    }

    // Returns whether the list reported a change, the only part of a refresh that has to be handed
    // back.
    bool Refresh()
    {
        bool changed = false;
        list.Refresh(changed);
        return changed;
    }

    // Both links are declared before the list and so destroyed after it, as the list keeps
    // pointers to them.
    TFakeSerialLink com;
    TFakeUsbLink usb;
    TDeviceList list;
    std::vector<std::shared_ptr<TFamilyRecord>> records;
    std::vector<TFakeFamily*> families; // owned by the list; valid while their devices exist
    std::function<void(TFakeFamily&)> configure;
};

} // namespace

TEST_F(DeviceListTest, UnsupportedTypeAddsNothing)
{
    Refresh();
    // Type 50 is not among the supported ones.
    com.Deliver("COM1", From(1, 50));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(Refresh());
    EXPECT_TRUE(com.Sent.empty());
}

TEST_F(DeviceListTest, FirstMessageAddsIdentifiesOnceAndNames)
{
    Refresh();
    // Address 5, type 34, code 10. The code is what the family must find in its list of processed
    // messages.
    com.Deliver("COM2", From(5, 34, 10));
    ASSERT_EQ(list.Count(), 1);
    TDevice& d = list.Devices(0);
    EXPECT_EQ(d.Kind, TLocationKind::COM);
    EXPECT_EQ(d.PortID, "COM2");
    EXPECT_EQ(d.Address, 5);
    EXPECT_EQ(d.DeviceType, 34);
    EXPECT_TRUE(d.Connected);
    // The request is sent while the first message is handled, without waiting for a refresh.
    ASSERT_EQ(records[0]->Commands, (std::vector<std::string>{"CMD_GET_ID"}));
    EXPECT_EQ(records[0]->Name, "Kalvex Pro");
    EXPECT_EQ(records[0]->Processed, (std::vector<uint8_t>{10}));
    ASSERT_EQ(com.Sent.size(), 1u);
    EXPECT_EQ(com.Sent[0].first, "COM2");

    com.Deliver("COM2", From(5, 34, 11));
    // A device that is already connected is not asked for its identification again, but its
    // messages still reach the family.
    EXPECT_EQ(records[0]->Commands.size(), 1u);
    EXPECT_EQ(records[0]->Processed.size(), 2u);
    // The first refresh copies the name and description into the device and so reports a change.
    // The one below finds nothing new.
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(list.Devices(0).Name, "Kalvex Pro");
    EXPECT_EQ(list.Devices(0).Description, "Battery Monitor");
    EXPECT_FALSE(Refresh());
}

TEST_F(DeviceListTest, SameTypeOnTwoPortsOrAddressesIsTwoDevices)
{
    com.Deliver("COM1", From(1, 33));
    com.Deliver("COM2", From(1, 33));
    com.Deliver("COM1", From(2, 33));
    // Same port and address as the first delivery, so it adds no fourth device.
    com.Deliver("COM1", From(1, 33));
    EXPECT_EQ(list.Count(), 3);
}

TEST_F(DeviceListTest, SilentDeviceLosesConnectedAndReadyButStays)
{
    com.Deliver("COM1", From(1, 33));
    // Ready needs complete data and a live connection together.
    families[0]->Complete = true;
    families[0]->Ver = 103;
    families[0]->DevName = "Boat 1";
    Refresh();
    EXPECT_TRUE(list.Devices(0).Ready);
    EXPECT_EQ(list.Devices(0).Version, 103);
    EXPECT_EQ(list.Devices(0).DeviceName, "Boat 1");

    // Nothing is sent to say that a device has gone; the list learns it by polling IsConnected.
    families[0]->Connected = false;
    families[0]->DevName = "";
    EXPECT_TRUE(Refresh());
    ASSERT_EQ(list.Count(), 1);
    EXPECT_FALSE(list.Devices(0).Connected);
    EXPECT_FALSE(list.Devices(0).Ready);
    // The reset drops the old data, so a device that comes back has to supply it anew.
    EXPECT_EQ(records[0]->Resets, 1);
    EXPECT_EQ(list.Devices(0).DeviceName, "Boat 1"); // an empty answer keeps the name

    // Heard again: identification is asked for again.
    families[0]->Connected = true;
    com.Deliver("COM1", From(1, 33));
    // One request from the first contact and one from the return.
    EXPECT_EQ(records[0]->Commands.size(), 2u);
}

TEST_F(DeviceListTest, FiveReceptionErrorsRemoveOnlyThatDevice)
{
    com.Deliver("COM1", From(1, 33));
    com.Deliver("COM2", From(1, 34));
    com.Deliver("COM3", From(1, 34));
    // Four errors are one short of the limit, so all three devices must still be there.
    for (int i = 0; i < 4; ++i)
        com.Deliver("COM2", From(1, 34, 99));
    EXPECT_EQ(list.Count(), 3);
    com.Deliver("COM2", From(1, 34, 99));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_TRUE(records[1]->Destroyed);
    // The remaining devices keep their order and close the gap.
    EXPECT_EQ(list.Devices(0).PortID, "COM1");
    EXPECT_EQ(list.Devices(1).PortID, "COM3");

    // Its next message adds it afresh, with a new interface.
    com.Deliver("COM2", From(1, 34));
    ASSERT_EQ(list.Count(), 3);
    // Three families from the start and one for the return: the old interface is not used again.
    EXPECT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3]->Commands, (std::vector<std::string>{"CMD_GET_ID"}));
}

struct OpenCase {
    const char* Enabled;
    std::vector<std::string> Ports;
    std::vector<std::string> Expected;
};

// A port is opened when its name occurs anywhere in the enabled text. "COM10" therefore also
// enables COM1, but not COM2, and a text with COM1 and COM10 does not enable COM11.
TEST(DeviceListPorts, OpensEnabledPortsBySubstring)
{
    const OpenCase cases[] = {
        {"COM10", {"COM1", "COM2", "COM10"}, {"COM1", "COM10"}},
        {"COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9,COM10", {"COM1", "COM10", "COM11"}, {"COM1", "COM10"}},
        {"", {"COM1"}, {}},
    };
    for (const auto& c : cases) {
        TFakeSerialLink com;
        TFakeUsbLink usb;
        com.Ports = c.Ports;
        TDeviceList list;
        list.COMInterface = &com;
        list.USBInterface = &usb;
        list.EnabledCOMPorts = c.Enabled;
        list.OpenPorts();
        EXPECT_EQ(com.OpenLog, c.Expected) << c.Enabled;
        // A second call must skip the ports that are open already, so the log stays the same.
        list.OpenPorts();
        EXPECT_EQ(com.OpenLog, c.Expected) << "opened twice: " << c.Enabled;
    }
}

TEST(DeviceListPorts, OpensOnlyKitsDescribedExactlyAndRetriesAfterAFailure)
{
    TFakeSerialLink com;
    TFakeUsbLink usb;
    // The description has to match in full: the trailing blank rules out QK2, and the third entry
    // is another kind of adapter.
    usb.Kits = {{"USB Interface Kit", "QK1"}, {"USB Interface Kit ", "QK2"}, {"FT232R USB UART", "A1"},
        {"USB Interface Kit", "QK3"}};
    usb.FailOpen = {"QK1"};
    TDeviceList list;
    list.COMInterface = &com;
    list.USBInterface = &usb;
    // QK1 comes first and its failure ends the call, so QK3 has not been opened yet.
    EXPECT_THROW(list.OpenPorts(), EOpenCommError);
    EXPECT_TRUE(usb.OpenLog.empty());
    // While refreshing, a kit that cannot be opened is kept as a port error
    // and the others are opened all the same.
    bool changed = true;
    EXPECT_NO_THROW(list.Refresh(changed));
    EXPECT_EQ(usb.OpenLog, (std::vector<std::string>{"QK3"}));
    ASSERT_EQ(list.RefreshErrors.size(), 1u);
    EXPECT_EQ(list.RefreshErrors[0].PortID, "QK1");
    EXPECT_EQ(list.RefreshErrors[0].Message, "Error creating communication handle!");
    usb.FailOpen.clear();
    // QK3 is open and left alone, and QK1 is tried again because its failure was not remembered as
    // final.
    list.Refresh(changed);
    EXPECT_EQ(usb.OpenLog, (std::vector<std::string>{"QK3", "QK1"}));
    EXPECT_TRUE(list.RefreshErrors.empty());
    // Opening a port is no change to the list; only its devices count. The variable started as
    // true, so Refresh has also set it.
    EXPECT_FALSE(changed);

    usb.ListingFails = true;
    // When the kits cannot even be listed, no error comes out of the call.
    EXPECT_NO_THROW(list.OpenPorts());
}

// A port that cannot be opened is kept with its reason, once per reason,
// and never stops the opening of the others; one that is not there is quiet.
TEST(DeviceListPorts, OpenFailuresAreKeptWithTheirReasonOnceAndAnAbsentPortSaysNothing)
{
    TFakeSerialLink com;
    com.Ports = {"COM1", "COM2", "COM3"};
    // The first member tells whether the port is absent. False means that it exists but cannot be
    // opened, which is worth reporting.
    const TPortFault busy{false, "COM2 (/dev/ttyUSB0) is busy: another program holds it."};
    com.FailOpen = {"COM2", "COM3"};
    com.OpenFaults = {{"COM2", busy}, {"COM3", {true, "COM3 (/dev/ttyS2) does not exist."}}};
    TDeviceList list;
    list.COMInterface = &com;
    list.EnabledCOMPorts = "COM1,COM2,COM3";
    const std::string line = "Error creating communication handle! " + busy.Text;
    // Flattens the errors to "port: message" so that whole lists can be compared at once.
    const auto errors = [](const std::vector<TDeviceList::TPortError>& Errors) {
        std::vector<std::string> texts;
        for (const auto& e : Errors)
            texts.push_back(e.PortID + ": " + e.Message);
        return texts;
    };

    EXPECT_NO_THROW(list.OpenPortsKeepingErrors());
    EXPECT_EQ(com.OpenLog, (std::vector<std::string>{"COM1"}));
    // COM3 is missing here because an absent port is not reported.
    EXPECT_EQ(errors(list.RefreshErrors), (std::vector<std::string>{"COM2: " + line}));
    // Taking the new errors does not clear RefreshErrors, which keeps describing the present
    // state.
    EXPECT_EQ(errors(list.TakeNewPortErrors()), (std::vector<std::string>{"COM2: " + line}));
    bool changed = false;
    // The port is tried and refused again at every refresh, so the error stays listed but is not
    // handed out as new.
    for (int tick = 0; tick < 3; ++tick) {
        list.Refresh(changed);
        EXPECT_EQ(list.RefreshErrors.size(), 1u);
        EXPECT_TRUE(list.TakeNewPortErrors().empty()) << "said again at tick " << tick;
    }
    // Unplugged, then back and held again: that is news.
    com.OpenFaults["COM2"] = {true, ""};
    // With the port absent its error goes, and so does the memory of having reported it. The same
    // reason is therefore new again below.
    list.Refresh(changed);
    EXPECT_TRUE(list.RefreshErrors.empty());
    com.OpenFaults["COM2"] = busy;
    list.Refresh(changed);
    EXPECT_EQ(errors(list.TakeNewPortErrors()), (std::vector<std::string>{"COM2: " + line}));
    // Free at last: opened at the next refresh.
    com.FailOpen.erase("COM2");
    list.Refresh(changed);
    EXPECT_EQ(com.OpenLog, (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_TRUE(list.TakeNewPortErrors().empty());
}

TEST_F(DeviceListTest, MessagesGoOutThroughTheLinkOfTheirPort)
{
    usb.Kits = {{"USB Interface Kit", "QK77"}};
    list.OpenPorts();
    // The fixture opened the ports before there was a kit, which is why OpenPorts is called a
    // second time above.
    usb.Deliver("QK77", From(3, 34));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Devices(0).Kind, TLocationKind::USB);
    ASSERT_EQ(usb.Sent.size(), 1u);
    EXPECT_TRUE(com.Sent.empty());

    // Port XYZ belongs to no device in the list, so neither link may receive the message.
    TDeviceInterface stray("XYZ", 34);
    list.SendMessage(&stray, "XYZ", From(0, 127));
    EXPECT_EQ(usb.Sent.size(), 1u);
    EXPECT_TRUE(com.Sent.empty());
}

TEST_F(DeviceListTest, ClosePortsClosesOnlyPortsWithDevices)
{
    com.Deliver("COM2", From(1, 33));
    list.ClosePorts();
    // All three ports are open, but only COM2 has a device. Closing leaves that device in the
    // list.
    EXPECT_EQ(com.Closed, (std::vector<std::string>{"COM2"}));
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(DeviceListTest, DeviceOperationsWithoutAnInterfaceAnswerFalse)
{
    // A device added by hand has no interface until a message from its port and address arrives.
    list.AddDevice(TLocationKind::COM, "COM1", 1, "x");
    TDevice& d = list.Devices(0);
    TParameter p;
    p.Caption = "untouched";
    EXPECT_FALSE(d.SendCommand("CMD_GET_ID"));
    EXPECT_FALSE(d.BeginSettings());
    EXPECT_FALSE(d.ProgramSettings());
    EXPECT_FALSE(d.SetParameter("FUNC_X", 1));
    EXPECT_FALSE(d.GetParameter("PAR_VOLTAGE", p));
    EXPECT_EQ(p.Caption, "untouched");

    // The message finds the existing device by port and address and gives it an interface, so the
    // reference d now answers.
    com.Deliver("COM1", From(1, 33));
    ASSERT_TRUE(d.GetParameter("PAR_VOLTAGE", p));
    EXPECT_EQ(p.Caption, "Voltage");
    EXPECT_EQ(p.Value, 235);
    EXPECT_EQ(p.Decimals, 1);
    p.Caption = "untouched";
    EXPECT_FALSE(d.GetParameter("PAR_UNKNOWN", p));
    // A refused read must not overwrite the caller's record, with or without an interface.
    EXPECT_EQ(p.Caption, "untouched");
}

TEST_F(DeviceListTest, RemovalLowersLaterKindIndexes)
{
    list.AddDevice(TLocationKind::COM, "COM1", 1, "");
    list.AddDevice(TLocationKind::COM, "COM1", 2, "");
    list.AddDevice(TLocationKind::USB, "QK1", 1, "");
    EXPECT_EQ(list.Devices(1).KindIndex, 0); // the largest held, not one more
    // The numbers are set by hand so that each rule shows: the second device lies above the first
    // in both indexes, and the USB device has a higher one of another kind.
    list.Devices(1).KindIndex = 2;
    list.Devices(1).KindIndex2 = 1;
    list.Devices(2).KindIndex = 3;
    list.Devices(0).KindIndex = 1;
    // The removed device has KindIndex 1 and KindIndex2 0. The other COM device goes from 2 to 1
    // and from 1 to 0, since both of its numbers are greater.
    list.RemoveDevice(0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Devices(0).KindIndex, 1);
    EXPECT_EQ(list.Devices(0).KindIndex2, 0); // greater than the removed one's 0, so lowered
    EXPECT_EQ(list.Devices(1).KindIndex, 3);  // other kind untouched
    // Positions outside the list are ignored.
    list.RemoveDevice(5);
    list.RemoveDevice(-1);
    EXPECT_EQ(list.Count(), 2);
    // The return value is the position of the new device. Its KindIndex is the largest among the
    // COM devices, 1, and the USB device's 3 does not count.
    EXPECT_EQ(list.AddDevice(TLocationKind::COM, "COM2", 1, ""), 2);
    EXPECT_EQ(list.Devices(2).KindIndex, 1);
}

TEST_F(DeviceListTest, DeviceTableRoundTrips)
{
    com.Deliver("COM1", From(7, 34));
    families[0]->Complete = true;
    families[0]->Ver = 102;
    families[0]->DevName = "Van";
    Refresh();
    list.AddDevice(TLocationKind::USB, "QK12", 3, "Spare");
    // Values other than the defaults, so that a field lost on the way would show.
    list.Devices(1).ReservedFlag = true;
    list.Devices(1).Reserved = -5;

    QTemporaryDir dir;
    const std::string file = QDir(dir.path()).filePath("devices.txt").toStdString();
    list.SaveDeviceTable(file);

    // A fresh list without links, so everything it knows comes from the file.
    TDeviceList loaded;
    loaded.LoadDeviceTable(file);
    ASSERT_EQ(loaded.Count(), 2);
    const TDevice& a = loaded.Devices(0);
    EXPECT_EQ(a.Kind, TLocationKind::COM);
    EXPECT_EQ(a.PortID, "COM1");
    EXPECT_EQ(a.Address, 7);
    EXPECT_EQ(a.DeviceType, 34);
    EXPECT_EQ(a.Version, 102);
    EXPECT_EQ(a.Name, "Kalvex Pro");
    EXPECT_EQ(a.DeviceName, "Van");
    EXPECT_EQ(a.Description, "Battery Monitor");
    // The device was connected and ready when saved, but a loaded device has no interface yet and
    // starts as neither.
    EXPECT_FALSE(a.Connected);
    EXPECT_FALSE(a.Ready);
    EXPECT_FALSE(a.DeviceInterface);
    const TDevice& b = loaded.Devices(1);
    EXPECT_EQ(b.Kind, TLocationKind::USB);
    EXPECT_EQ(b.Name, "Spare");
    EXPECT_EQ(b.Reserved, -5);
    EXPECT_TRUE(b.ReservedFlag);

    std::ifstream in(file, std::ios::binary);
    std::string first;
    std::getline(in, first);
    // Reading the line takes off the LF only, so the CR at its end shows that rows end in CR LF.
    EXPECT_EQ(first, "<COM><COM1><7><-1><34><102><-1><Kalvex Pro><Van><Battery Monitor><False><False><False><0><0>\r");
}

TEST(DeviceTable, MalformedNumberStopsTheLoad)
{
    QTemporaryDir dir;
    const std::string file = QDir(dir.path()).filePath("bad.txt").toStdString();
    {
        std::ofstream out(file);
        // Truth values are read without regard to case.
        out << "<TCP><host><1><-1><34><-1><-1><a><b><c><TRUE><false><true><0><0>\n";
        out << "<COM><COM1><x1><-1><34><-1><-1><a><b><c><False><False><False><0><0>\n";
    }
    TDeviceList list;
    EXPECT_THROW(list.LoadDeviceTable(file), std::invalid_argument);
    // The bad address x1 stops the load at the second row, and the row before it stays in the
    // list.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Devices(0).Kind, TLocationKind::TCP);
    EXPECT_TRUE(list.Devices(0).Connected);
    EXPECT_TRUE(list.Devices(0).ReservedFlag);
}

// A device that turns bad while its own programming call waits is dropped
// from the list at once but freed only when the call returns.
TEST_F(DeviceListTest, DeviceRemovedDuringItsOwnWaitIsFreedAfterTheCall)
{
    // Set before the deliveries, because it is applied when a family is created.
    configure = [](TFakeFamily& f) { f.WaitOnProgram = true; };
    com.Deliver("COM1", From(1, 34));
    com.Deliver("COM2", From(1, 34));
    TFakeFamily* family = families[0];
    // These messages are only queued. They run inside the wait of ProgramSettings below, and the
    // fifth error removes the device.
    for (int i = 0; i < 5; ++i)
        com.DeliverLater("COM1", From(1, 34, 99));
    // Queued behind the errors, so it looks at the list after the removal and then ends the wait.
    QMetaObject::invokeMethod(qApp, [&] {
        EXPECT_EQ(list.Count(), 1);      // already out of the list
        EXPECT_FALSE(records[0]->Destroyed); // but not freed under the call
        family->Acknowledge();
    }, Qt::QueuedConnection);

    // This device no longer exists once the call has returned, so the checks after it use the
    // record and the list.
    TDevice& device = list.Devices(0);
    EXPECT_TRUE(device.ProgramSettings());
    EXPECT_TRUE(records[0]->Destroyed);
    // The family wrote this after its wait, so it was alive to the end of the call.
    EXPECT_EQ(records[0]->Commands.back(), "programmed");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Devices(0).PortID, "COM2");
}

// A delivery waits for identification while another port's messages drop an
// earlier device and add a new one: the waiting delivery must finish with its
// own device, not with whatever now sits at its old position.
TEST_F(DeviceListTest, DeliveryThatWaitsKeepsItsDeviceWhenOthersMove)
{
    com.Deliver("COM1", From(1, 34)); // B, position 0
    configure = [](TFakeFamily& f) { f.WaitOnCommand = true; };

    for (int i = 0; i < 5; ++i)
        com.DeliverLater("COM1", From(1, 34, 99)); // B goes
    com.DeliverLater("COM3", From(1, 33, 20));     // C arrives, waits in its own identification
    // Both callbacks look up their family when they run; neither family exists yet while they are
    // being queued. Families count by creation: B is 0, A is 1 and C is 2.
    QMetaObject::invokeMethod(qApp, [&] { families[2]->Acknowledge(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(qApp, [&] { families[1]->Acknowledge(); }, Qt::QueuedConnection);

    // Everything queued above runs inside this call. When it goes on, A has moved from position 1
    // to 0 and C sits at 1, so a remembered position would give message 42 to C.
    com.Deliver("COM2", From(1, 34, 42)); // A, position 1, waits for its identification
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0]->Destroyed);
    EXPECT_EQ(records[1]->Processed, (std::vector<uint8_t>{42})); // A got its own message
    EXPECT_EQ(records[2]->Processed, (std::vector<uint8_t>{20}));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Devices(0).PortID, "COM2");
    EXPECT_TRUE(list.Devices(0).Connected);
    EXPECT_EQ(list.Devices(1).PortID, "COM3");
}

TEST(DeviceInterfaceFacade, CodeWithoutAFamilyAnswersDefaultsAndSendsNothing)
{
    bool sent = false;
    TDeviceInterface face("COM1", 50);
    face.OnSend = [&](TDeviceInterface*, const std::string&, const TZelLinkMessage&) { sent = true; };
    TDeviceParameter p;
    EXPECT_FALSE(face.HasFamily());
    EXPECT_FALSE(face.IsConnected());
    EXPECT_FALSE(face.IsComplete());
    EXPECT_FALSE(face.ResetData());
    // Numbers that nobody can supply answer -1, texts are empty and actions answer false.
    EXPECT_EQ(face.ErrorCount(), -1);
    EXPECT_EQ(face.Version(), -1);
    EXPECT_EQ(face.Revision(), -1);
    EXPECT_FALSE(face.SetName("x"));
    EXPECT_EQ(face.GetName(), "");
    EXPECT_EQ(face.GetDeviceName(), "");
    EXPECT_EQ(face.GetDescription(), "");
    EXPECT_FALSE(face.SendCommand("CMD_GET_ID"));
    // Must simply do nothing, as there is no family to take the message.
    face.ProcessMessage(From(1, 50));
    EXPECT_FALSE(face.BeginSettings());
    EXPECT_FALSE(face.ProgramSettings());
    EXPECT_FALSE(face.SetParameter("FUNC_X", 1));
    EXPECT_FALSE(face.GetParameter("PAR_X", p));
    EXPECT_FALSE(sent);
}

// The rest of what a code without a family answers: its exchanges had no
// device, it lists nothing, and a refused read leaves the record alone.
TEST(DeviceInterfaceFacade, CodeWithoutAFamilyListsNothingAndItsExchangesHadNoDevice)
{
    TDeviceInterface face("COM1", 50);
    // The answer is the same before any exchange and after a refused command.
    EXPECT_EQ(face.LastExchange().Failure, TExchangeFailure::NoDevice);
    EXPECT_FALSE(face.SendCommand("CMD_GET_ID"));
    EXPECT_EQ(face.LastExchange().Failure, TExchangeFailure::NoDevice);
    EXPECT_TRUE(face.ListValues().empty());
    TDeviceParameter p = MakeParameter("Setup", "", "Kept", "1", "", 1, 0, 2, 0);
    EXPECT_FALSE(face.GetParameter("PAR_X", p));
    EXPECT_EQ(p.Caption, "Kept");
}

TEST(DeviceInterfaceFacade, InvertersTakeNoSettingsAndSendsCarryThePort)
{
    auto record = std::make_shared<TFamilyRecord>();
    // The inverters' codes answer that they take no settings.
    const TFamilyRegistry families{[record](int32_t) { return std::make_unique<TFakeFamily>(record); },
        [](int32_t Code) { return Code < 4 || Code > 9; }};
    std::vector<std::string> ports;
    for (int code : {4, 9, 34}) {
        TDeviceInterface face("QK5", code, families);
        // The handler gets the facade itself as sender and the port it was made with, although the
        // message comes from the family inside it.
        face.OnSend = [&](TDeviceInterface* sender, const std::string& port, const TZelLinkMessage&) {
            EXPECT_EQ(sender, &face);
            ports.push_back(port);
        };
        // The fake family accepts all three settings calls, so a false answer for 4 and 9 comes
        // from the facade.
        const bool settings = code == 34;
        EXPECT_EQ(face.SetParameter("FUNC_X", 1), settings) << code;
        EXPECT_EQ(face.BeginSettings(), settings) << code;
        EXPECT_EQ(face.ProgramSettings(), settings) << code;
        EXPECT_TRUE(face.SendCommand("CMD_X"));
    }
    EXPECT_EQ(ports, (std::vector<std::string>{"QK5", "QK5", "QK5"}));
    // The facades have gone with their loop passes and took their families along; the shared
    // record is still here to tell.
    EXPECT_TRUE(record->Destroyed);
}

namespace {
// A family whose periodic request cannot be written: its port has gone.
class TUnpluggedFamily : public TFakeFamily {
public:
    using TFakeFamily::TFakeFamily;
    bool Unplugged = false;
    bool IsConnected() override
    {
        // Thrown from the poll itself, so it surfaces in the middle of the list's refresh.
        if (Unplugged)
            throw EWriteCommError("Error writing buffer!");
        return true;
    }
};

// The list makes complete families that a test can unplug, in Made.
void UseUnpluggableFamilies(TDeviceList& List, std::vector<std::shared_ptr<TFamilyRecord>>& Records,
    std::vector<TUnpluggedFamily*>& Made)
{
    // The hook keeps references to both vectors, so they must outlive any delivery that can still
    // create a family.
    List.Families.Create = [&Records, &Made](int32_t) {
        Records.push_back(std::make_shared<TFamilyRecord>());
        auto family = std::make_unique<TUnpluggedFamily>(Records.back());
        family->Complete = true;
        Made.push_back(family.get());
        return family;
    };
}
} // namespace

TEST_F(DeviceListTest, DeviceWhosePortFailsWhilePolledCountsAsGoneAndOthersAreStillRefreshed)
{
    std::vector<TUnpluggedFamily*> unplugged;
    UseUnpluggableFamilies(list, records, unplugged);
    com.Deliver("COM1", From(1, 34));
    com.Deliver("COM2", From(1, 34));
    Refresh();
    ASSERT_TRUE(list.Devices(0).Ready);
    unplugged[0]->Unplugged = true;
    // Gives the second device a change that only a refresh can bring into the list.
    unplugged[1]->Complete = false;
    EXPECT_TRUE(Refresh());
    ASSERT_EQ(list.RefreshErrors.size(), 1u);
    EXPECT_EQ(list.RefreshErrors[0].PortID, "COM1");
    EXPECT_EQ(list.RefreshErrors[0].Message, "Error writing buffer!");
    EXPECT_FALSE(list.Devices(0).Ready);
    // A failed poll is treated like a silent device: it stays in the list but is neither connected
    // nor ready.
    EXPECT_FALSE(list.Devices(0).Connected);
    EXPECT_FALSE(list.Devices(1).Ready); // the device after it was refreshed too
    EXPECT_EQ(list.Count(), 2);
    unplugged[0]->Unplugged = false;
    // The errors are gathered anew at each refresh, so a port that works again leaves none.
    Refresh();
    EXPECT_TRUE(list.RefreshErrors.empty());
}

// A flood of messages on a port whose writes fail (the identification
// request cannot go out): nothing escapes the deliveries, the device is not
// taken as connected, and the failure is handed out once.
TEST_F(DeviceListTest, AFloodOnAPortThatCannotBeWrittenIsReportedOnce)
{
    com.FailWrite.insert("COM1");
    // The messages come from addresses 1 to 3 in turn. Code 99 comes up once, at i = 99, far too
    // seldom to remove a device.
    for (int i = 0; i < 200; ++i)
        EXPECT_NO_THROW(com.Deliver("COM1", From(static_cast<uint8_t>(1 + i % 3), 34, static_cast<uint8_t>(i % 128))));
    ASSERT_GE(list.Count(), 1);
    EXPECT_FALSE(list.Devices(0).Connected);
    Refresh();
    ASSERT_EQ(list.RefreshErrors.size(), 1u);
    EXPECT_EQ(list.RefreshErrors[0].Message, "Error writing buffer!");
    // All the failed requests share one port and one reason, so a single error is handed out.
    EXPECT_EQ(list.TakeNewPortErrors().size(), 1u);
    for (int i = 0; i < 50; ++i)
        com.Deliver("COM1", From(1, 34));
    Refresh();
    EXPECT_TRUE(list.TakeNewPortErrors().empty());

    // Writable again: the device is taken up.
    com.FailWrite.clear();
    // The device never counted as connected, so this message brings a new identification request,
    // and this time it gets through.
    com.Deliver("COM1", From(1, 34));
    // Looked up by kind, port and address, so the check does not depend on the device's position.
    EXPECT_TRUE(list.Devices(list.FindDevice({TLocationKind::COM, "COM1", 1})).Connected);
}

// Twelve devices on a port whose writes fail make one error, handed out
// once until a write to that port works again.
TEST_F(DeviceListTest, APortThatFailsForManyDevicesIsReportedOnceUntilItWorksAgain)
{
    std::vector<TUnpluggedFamily*> unplugged;
    UseUnpluggableFamilies(list, records, unplugged);
    for (uint8_t address = 1; address <= 12; ++address)
        com.Deliver("COM1", From(address, 34));
    ASSERT_EQ(list.Count(), 12);
    // Pulls or restores the port for all twelve families at once.
    const auto unplug = [&](bool Gone) {
        for (auto* family : unplugged)
            family->Unplugged = Gone;
    };
    unplug(true);
    Refresh();
    // Twelve polls failed, but the error belongs to the port and is listed once.
    ASSERT_EQ(list.RefreshErrors.size(), 1u);
    EXPECT_EQ(list.TakeNewPortErrors().size(), 1u);
    for (int tick = 0; tick < 4; ++tick) {
        Refresh();
        EXPECT_TRUE(list.TakeNewPortErrors().empty()) << "said again at tick " << tick;
    }
    // Heard again: the identification request goes out, the port works.
    unplug(false);
    // One device is enough: its request is written, so the port counts as working and its next
    // failure is new.
    com.Deliver("COM1", From(1, 34));
    ASSERT_TRUE(list.Devices(0).Connected);
    unplug(true);
    Refresh();
    EXPECT_EQ(list.TakeNewPortErrors().size(), 1u) << "a new failure after the port worked again";
}

TEST_F(DeviceListTest, InstancesNameDevicesAcrossRemovals)
{
    com.Deliver("COM1", From(1, 34));
    com.Deliver("COM2", From(1, 34));
    // Positions shift when a device is removed, so code that has to find a device again later
    // keeps this number instead.
    const uint64_t second = list.Devices(1).Instance;
    EXPECT_NE(list.Devices(0).Instance, second);
    list.RemoveDevice(0);
    // The device moved from position 1 to 0 under the same number.
    EXPECT_EQ(list.IndexOfInstance(second), 0);
    com.Deliver("COM1", From(1, 34));
    // The device added after the removal must not get a number that is still in use.
    EXPECT_NE(list.Devices(1).Instance, second);
    // A number that no device has gives -1.
    EXPECT_EQ(list.IndexOfInstance(12345), -1);
}
