#pragma once

// The tables a device model is made of, and the one loop that reads each:
// requests (code, length, what happens) and single-value replies (code,
// width, how the state is encoded). TState is a model's plain state with
// Address and DeviceType.

#include "common/Common.h"
#include "devices/DataFields.h"
#include "devices/DeviceInterfaceCommon.h"
#include "zelsim/DeviceModel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelsim {

using TReplies = std::vector<TZelLinkMessage>;

template <typename TState>
TZelLinkMessage StateReply(const TState& S, uint8_t Code, int64_t Value = 0, uint8_t Count = 0)
{
    return PackMessage(0, S.Address, S.DeviceType, Code, Value, Count);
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

// ---- Handlers that more than one model shares -----------------------------

// A mode switch's row argument: mode x 2 + on.
constexpr int ModeArg(int Mode, bool On) { return Mode * 2 + (On ? 1 : 0); }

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

// Appends Width 7-bit groups of Value to a message, most significant first.
void PutField(TZelLinkMessage& Msg, int64_t Value, int Width);
// Reads Width groups from Pos on and moves Pos past them.
int64_t TakeField(const TZelLinkMessage& Msg, size_t& Pos, int Width);

} // namespace zelsim
