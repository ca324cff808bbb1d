#pragma once

// The tables a device model is made of, and the one loop that reads each:
// requests (code, length, what happens) and single-value replies (code,
// width, how the state is encoded). TState is a model's plain state with
// Address and DeviceType.

#include "common/Common.h"
#include "families/FamilyTables.h"
#include "devices/DataFields.h"
#include "devices/DeviceInterfaceCommon.h"
#include "zelsim/DeviceModel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelsim {

using TReplies = std::vector<TZelLinkMessage>;

// Appends Width 7-bit groups of Value to a message, most significant first.
void PutField(TZelLinkMessage& Msg, int64_t Value, int Width);
// Reads Width groups from Pos on and moves Pos past them.
int64_t TakeField(const TZelLinkMessage& Msg, size_t& Pos, int Width);

template <typename TState>
TZelLinkMessage StateReply(const TState& S, uint8_t Code, int64_t Value = 0, uint8_t Count = 0)
{
    return PackMessage(0, S.Address, S.DeviceType, Code, Value, Count);
}

// A measured value or status word as the newer families send it: a flag byte
// (anything but 0 marks the number not valid now), then the 28-bit number in
// four 7-bit groups.
template <typename TState>
TZelLinkMessage FlaggedReply(const TState& S, uint8_t Code, uint8_t Flag, uint32_t Value)
{
    TZelLinkMessage msg = StateReply(S, Code, Flag, 1);
    PutField(msg, Value, 4);
    return msg;
}

// A text reply of exactly Length device characters: blanks fill it out, a
// longer text is cut.
template <typename TState>
TZelLinkMessage TextReply(const TState& S, uint8_t Code, const std::string& Utf8Text, size_t Length)
{
    std::string codes = DisplayToDeviceText(Utf8Text);
    codes.resize(Length, ' ');
    TZelLinkMessage msg = StateReply(S, Code);
    for (char c : codes)
        msg.Data[msg.DataLength++] = static_cast<uint8_t>(c) & 0x7F;
    return msg;
}

template <typename TState>
void Ack(const TState& S, TReplies& Out)
{
    Out.push_back(StateReply(S, ReplyAck));
}

template <typename TState>
void Nak(const TState& S, uint8_t Code, TReplies& Out)
{
    Out.push_back(StateReply(S, Code));
}

template <typename TState>
struct TRequestRow {
    using THandler = void (*)(const TRequestRow&, TState&, const TZelLinkMessage&, TReplies&);
    uint8_t Code;
    int DataLength;          // -1: any length, the handler checks
    bool RefusedWhileLocked; // answered with a negative acknowledgement under the installer lock
    THandler Handle;
    int Arg;                 // the handler's own argument
};

// Serves a request from the first row of its code and length. A known code
// with a length no row takes is malformed (second negative reply); an
// unknown code is not for this kind of device and gets no answer at all.
template <typename TState, size_t N>
TReplies ServeRequest(const TRequestRow<TState> (&Table)[N], TState& State, const TZelLinkMessage& Request,
    bool Locked)
{
    TReplies out;
    bool knownCode = false;
    for (const TRequestRow<TState>& row : Table) {
        if (row.Code != Request.Code)
            continue;
        knownCode = true;
        if (row.DataLength >= 0 && row.DataLength != Request.DataLength)
            continue;
        if (row.RefusedWhileLocked && Locked)
            Nak(State, ReplyNak, out);
        else
            row.Handle(row, State, Request, out);
        return out;
    }
    if (knownCode)
        Nak(State, ReplyNak2, out);
    return out;
}

template <typename TState>
struct TValueReply {
    uint8_t Code;
    uint8_t Count;
    int64_t (*Encode)(const TState&);
};

// Appends the reply of Code from a table of single-value replies; false
// when the table has no such code.
template <typename TState, size_t N>
bool AddValueReply(const TValueReply<TState> (&Table)[N], const TState& S, uint8_t Code, TReplies& Out)
{
    for (const TValueReply<TState>& row : Table)
        if (row.Code == Code) {
            Out.push_back(StateReply(S, Code, row.Encode(S), row.Count));
            return true;
        }
    return false;
}

// The newer families speak on their own in three turns, one a period: their
// measured values, their status words (the codes of Status), their
// identification (the codes of Identification). Add makes the reply of a code.
constexpr int ThreeTurns = 3;

template <typename TState, size_t NS, size_t NI>
TReplies TurnOf(const TState& S, int Turn, void (*AddReadings)(const TState&, TReplies&),
    void (*Add)(const TState&, uint8_t, TReplies&), const uint8_t (&Status)[NS], const uint8_t (&Identification)[NI])
{
    TReplies out;
    switch (Turn % ThreeTurns) {
    case 0: AddReadings(S, out); break;
    case 1:
        for (uint8_t code : Status)
            Add(S, code, out);
        break;
    default:
        for (uint8_t code : Identification)
            Add(S, code, out);
        break;
    }
    return out;
}

// ---- Handlers that more than one model shares -----------------------------

// A mode switch's row argument: mode x 2 + on.
constexpr int ModeArg(int Mode, bool On) { return Mode * 2 + (On ? 1 : 0); }

// The code of the family's command Name (its first message), and the number
// it carries: the simulator answers the requests the families' tables send.
constexpr uint8_t CommandCode(TRows<TFamilyCommand> Commands, const char* Name)
{
    return FindNamed(Commands, Name)->Code;
}
constexpr uint8_t CommandNumber(TRows<TFamilyCommand> Commands, const char* Name)
{
    return static_cast<uint8_t>(FindNamed(Commands, Name)->Number);
}

template <typename TState>
void SetMode(const TRequestRow<TState>& Row, TState& S, const TZelLinkMessage&, TReplies& Out)
{
    S.Modes[static_cast<size_t>(Row.Arg / 2)] = (Row.Arg % 2) != 0;
    Ack(S, Out);
}

// The installer lock's code travels in three data bytes.
inline int32_t LockCodeOf(const TZelLinkMessage& Req) { return static_cast<int32_t>(ReadGroups(Req.Data, 0, 3)); }

template <typename TState>
void LockOn(const TRequestRow<TState>&, TState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    const int32_t code = LockCodeOf(Req);
    // The reserved code is the monitor's own; no installer gets to lock with it.
    // Locking again is taken only with the code already in force.
    if (code == LockCodeScheme::ReservedCode || (S.Locked() && code != S.LockCode))
        return Nak(S, ReplyNak, Out);
    S.LockCode = code;
    S.StatusWord |= StatusInstallerLockBit;
    Ack(S, Out);
}

template <typename TState>
void LockOff(const TRequestRow<TState>&, TState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    if (S.Locked() && LockCodeOf(Req) != S.LockCode)
        return Nak(S, ReplyNak, Out);
    S.StatusWord &= ~StatusInstallerLockBit;
    Ack(S, Out);
}

} // namespace zelsim
