#pragma once

#include "common/Common.h"
#include "devices/FamilyInterface.h"
#include "families/AskSchedule.h"
#include "families/FamilyTables.h"
#include "platform/Clock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What every family keeps about its device's messages. A family's own state
// record extends it, so that one record shows the whole device.
struct TFamilyState {
    int32_t TypeCode = -1; // fixed by the first message accepted
    bool Complete = false; // cached completeness: true until ResetData
    int32_t ReceptionErrors = 0;
    uint32_t LastMessageTick = 0;
    bool MessageHeard = false;                // a tick of 0 must not read as "just heard"
    uint32_t LastErrorTick = GetTickCount(); // the quiet period starts at creation
    int32_t AcceptedSinceError = 0;           // messages accepted since the last reception error
};

// What every family's identification record holds. A family whose devices
// report more about themselves (serial number, revision) extends it.
struct TFamilyID {
    std::string Name;       // display name from the supported-device list
    std::string DeviceName; // the name the device reports; stays empty where it reports none
    int32_t Version = -1;   // from the identification reply; -1 until then
};

// A reply that carries one number, stored by the family: where the number of
// the reply with Code goes (Msg for the marks some replies carry beside it).
template <class TState>
struct TValueStore {
    uint8_t Code;
    void (*Store)(TState& State, int32_t Value, const TZelLinkMessage& Msg);
};

// The store of a reply whose number is kept as it came.
template <auto Member, class TState>
void StoreIn(TState& State, int32_t Value, const TZelLinkMessage&)
{
    State.*Member = Value;
}

// The store of an identifier the device reports about itself (a serial
// number, a revision, the version) into the state's identification record.
template <auto Member, class TState>
void StoreInId(TState& State, int32_t Value, const TZelLinkMessage&)
{
    State.Id.*Member = Value;
}

// The store of a word whose bits 0, 1, ... are the external alarms 1, 2, ...
template <class TState>
void StoreAlarmBits(TState& State, int32_t Value, const TZelLinkMessage&)
{
    for (size_t i = 0; i < State.ExternalAlarms.size(); ++i)
        State.ExternalAlarms[i] = ((static_cast<uint32_t>(Value) >> i) & 1u) != 0;
}

// When a coded reply (TCodedReply) raises its received flag.
enum class TReceivedWhen : uint8_t {
    Valid,  // when its number was taken: a flagged reply only with flag byte 0
    Always, // even while its number is not valid now: a measurement counts as come
};

// Where the number of a coded reply goes, as TValueStore, once the decoder
// has divided it by the reply's Divisor. The received flag is the reply's
// own code unless Flag names another: a reply that nothing may take for an
// awaited one (a front panel's LED word) raises a flag only the listing of
// values reads.
template <class TState>
struct TCodedStore {
    uint8_t Code;
    void (*Store)(TState& State, int32_t Value, const TZelLinkMessage& Msg);
    TReceivedWhen When = TReceivedWhen::Valid;
    int Flag = -1;
};

// Every reply that carries a number has a store, and only those: the name is
// text, and a block the family reads itself.
template <class TState, size_t N, size_t M>
constexpr bool StoresMatchReplies(const TCodedReply (&Replies)[N], const TCodedStore<TState> (&Stores)[M])
{
    for (const TCodedReply& reply : Replies) {
        const bool number = reply.Coding != TReplyCoding::Text && reply.Coding != TReplyCoding::Block;
        if ((FindCode(Stores, reply.Code) != nullptr) != number)
            return false;
    }
    for (const TCodedStore<TState>& store : Stores)
        if (!FindCode(Replies, store.Code))
            return false;
    return true;
}

// Codings of a value that several families' devices use.
// Hours x 100 + minutes, as minutes.
constexpr int32_t HoursMinutesToMinutes(int32_t Value) { return (Value / 100) * 60 + Value % 100; }
// 256ths of a degree, as tenths rounded to half degrees.
inline int32_t Fraction256ToTenths(int32_t Value)
{
    constexpr double halfDegree = 256 / 2.0;
    return static_cast<int32_t>(RoundHalfAway(Value / halfDegree) * 5);
}

// The mechanism every family shares: sending, commands from a table, the
// reception guard with its error count, periodic requests and completeness.
// A family gives its tables and decodes its replies; it overrides a step
// only where its device truly differs.
class TFamilyBase : public TFamilyInterface {
public:
    // A message from the device is silent for longer than this: not connected.
    static constexpr uint32_t ConnectionTimeoutMs = 2000;
    // A minute without reception errors takes one off the count.
    static constexpr uint32_t ErrorForgivenessMs = 60000;
    // So many messages accepted in a row since the last error end the quiet
    // period too: a device that goes on talking sense between stray bad
    // messages (noise on the bus, a stranger's frame at its address) is not
    // dropped, while one that keeps sending bad messages still is.
    static constexpr int32_t ErrorForgivenessMessages = 16;

    struct TTables {
        TRows<TFamilyCommand> Commands;
        TRows<TPeriodicRequest> Requests;
        // The flags the completeness test reads; ResetData clears them.
        TRows<int> Required;
        // Flags ResetData clears besides (a reply needed only sometimes).
        TRows<int> AlsoReset;
        // For a family whose replies are coded by a table (DecodeCoded).
        TRows<TCodedReply> Replies{};
        // For a family of several models told apart by type code (Model).
        TRows<TFamilyModel> Models{};
    };

    bool IsConnected() override;
    bool IsComplete() override;
    bool ResetData() override;
    int32_t ErrorCount() override { return Common.ReceptionErrors; }
    int32_t Version() override { return Id.Version; }
    // Only some families' devices report a revision.
    int32_t Revision() override { return -1; }
    bool SetName(const std::string& Name) override;
    // The stored display name, else the family's name for the device's type code.
    std::string GetName() override;
    std::string GetDeviceName() override { return Id.DeviceName; }
    bool SendCommand(const std::string& Name) override;
    void ProcessMessage(const TZelLinkMessage& Msg) override { Receive(Msg); }
    // No settings: a family whose devices take some overrides all three.
    bool BeginSettings() override { return false; }
    bool ProgramSettings() override { return false; }
    bool SetParameter(const std::string& Name, int32_t Value) override;

    // ProcessMessage with its verdict: false when the message was rejected
    // (and counted as a reception error).
    bool Receive(const TZelLinkMessage& Msg);

    // A received flag in the family's numbering.
    bool Received(int Flag) const;

protected:
    // What a rejected message raises; the operator never sees it.
    static constexpr const char* ReceptionErrorText = "Error in message reception!";

    // What SetParameter takes for the installer lock's password, which the
    // lock commands carry.
    static constexpr const char* InstallerLockPasswordName = "STAT_INSTALLER_LOCK_PASSWORD";
    static constexpr int32_t LargestInstallerLockPassword = 65535;

    // State and Id are the family's records (constructed after this base:
    // nothing here reads them before the family's constructor has run).
    TFamilyBase(TFamilyState& State, TFamilyID& Id, const TTables& FamilyTables);
    TFamilyBase(const TFamilyBase&) = delete;
    TFamilyBase& operator=(const TFamilyBase&) = delete;

    // Sends; with a time-out, waits for the acknowledgement. False when no
    // send event is set.
    bool Transmit(const TZelLinkMessage& Msg, uint32_t TimeoutMs);
    // A request as every family sends it: Code with Value in Count data bytes.
    static TZelLinkMessage Request(uint8_t Code, int64_t Value = 0, uint8_t Count = 0);
    // One row of the command table: sent, then waited for as the row says.
    bool RunCommandStep(const TFamilyCommand& Command);
    // The first row of the command table with this code and wait, or none.
    const TFamilyCommand* FindCommand(uint8_t Code, TCommandWait Wait) const;

    // Why the last wait gave false: the device refused, or its answer did
    // not come in time. Read straight after the wait.
    TExchangeFailure AnswerFailure() const;
    // Waits for Count flags from First; the flag wait of a command row.
    virtual bool AwaitFlags(const TFamilyCommand& Command);
    // The number a row with TCommandData::Family carries.
    virtual int64_t CommandData(const TFamilyCommand& Command);
    // Decodes an accepted reply of another code than 0, 1, 2 (the
    // acknowledgements, which the base takes). Throws EGeneralCommError for
    // a malformed reply before it stores anything.
    virtual void Decode(const TZelLinkMessage& Msg) = 0;
    // Runs once a message is fully taken in; may send.
    virtual void Accepted(const TZelLinkMessage& Msg) { (void)Msg; }
    // The name of a device of this type code when none is stored; empty
    // for a code the family does not know. By default the name of the
    // model with this code (TTables::Models).
    virtual std::string DefaultName(int32_t TypeCode) const;
    // The completeness test, beyond the required flags.
    virtual bool CompleteNow();
    // Whether this device is sent Request at all (some firmware needs no
    // asking); every device is, unless the family says otherwise.
    virtual bool Polls(const TPeriodicRequest& Request) const
    {
        (void)Request;
        return true;
    }

    // The device's answer to periodic request Code is complete: it is asked
    // again a whole interval from now.
    void RequestAnswered(uint8_t Code);
    // Sends the on-demand request Code now if its schedule lets it go, else
    // at the first poll that it does, unless it is answered first.
    void AskWhenDue(uint8_t Code);
    bool AllReceived(TRows<int> List) const;
    void ClearReceived(TRows<int> List);

    // The model of the device's type code (TTables::Models), or none.
    const TFamilyModel* Model() const { return ModelOf(Common.TypeCode); }
    const TFamilyModel* ModelOf(int32_t TypeCode) const;

    // Decodes a reply by its row of TTables::Replies: the number, divided by
    // the row's Divisor, goes to State through the row of Stores with its
    // code; the name goes to the identification. Raises the reply's received
    // flag as the store says. A code without a row is taken and carries
    // nothing; a block is the family's to read. Throws EGeneralCommError for
    // a reply of the wrong length before it stores anything.
    template <class TState>
    void DecodeCoded(const TZelLinkMessage& Msg, TRows<TCodedStore<TState>> Stores, TState& State);

    // The name a device reports in Length data bytes of its character set,
    // without the blanks around it. Throws EGeneralCommError for another
    // data length.
    static std::string DeviceNameText(const TZelLinkMessage& Msg, int32_t Length);

    // SetParameter for the installer lock's password: true (Password set,
    // held within 0..65535) for its name, false for any other.
    static bool SetInstallerLockPassword(const std::string& Name, int32_t Value, int32_t& Password);

private:
    // A coded reply's content: the row, and its number (divided by the row's
    // Divisor) when Valid. A name is stored here, a block left unread.
    struct TCodedNumber {
        const TCodedReply* Reply = nullptr;
        bool Valid = false;
        int32_t Value = 0;
    };
    TCodedNumber ReadCoded(const TZelLinkMessage& Msg);

    TFamilyState& Common;
    TFamilyID& Id;
    TTables Tables;
    // Per periodic request, in the table's order.
    std::vector<TAskSchedule> Asks;
};

template <class TState>
void TFamilyBase::DecodeCoded(const TZelLinkMessage& Msg, TRows<TCodedStore<TState>> Stores, TState& State)
{
    const TCodedNumber number = ReadCoded(Msg);
    if (!number.Reply || number.Reply->Coding == TReplyCoding::Block)
        return;
    const TCodedStore<TState>* store = nullptr;
    for (const TCodedStore<TState>& row : Stores)
        if (row.Code == Msg.Code) {
            store = &row;
            break;
        }
    if (number.Valid && store)
        store->Store(State, number.Value, Msg);
    if (number.Valid || (store && store->When == TReceivedWhen::Always))
        Flags.SetData(store && store->Flag >= 0 ? store->Flag : Msg.Code);
}
