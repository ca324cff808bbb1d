// The frame assembler fed a byte stream in chunks the input chooses.
//
// Holds: the messages do not depend on how the stream is cut; every message
// is well formed (start byte with its high bit, 7-bit header and data, at most
// 123 data bytes, zeros past the data); each re-encodes to a frame that
// assembles to itself, also straight after whatever the stream left behind.

#include "FuzzSupport.h"

#include "link/ZelLinkCommon.h"

#include <vector>

namespace {

std::vector<TZelLinkMessage> Assemble(TFrameAssembler& Assembler, const uint8_t* Bytes, size_t Count)
{
    std::vector<TZelLinkMessage> messages;
    Assembler.Feed(Bytes, Count, [&](const TZelLinkMessage& m) { messages.push_back(m); });
    return messages;
}

void CheckWellFormed(const TZelLinkMessage& M)
{
    FUZZ_CHECK(M.Start >= 0x80 && M.Start != TFrame::EndByte, "a message starts with a start byte");
    FUZZ_CHECK(M.Address < 0x80 && M.DeviceType < 0x80 && M.Code < 0x80, "header bytes are 7-bit");
    FUZZ_CHECK(M.DataLength <= 123, "at most 123 data bytes reach a message");
    for (size_t i = 0; i < M.Data.size(); ++i) {
        if (i < M.DataLength)
            FUZZ_CHECK(M.Data[i] < 0x80, "data bytes are 7-bit");
        else
            FUZZ_CHECK(M.Data[i] == 0, "nothing past the data");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // The first bytes choose the chunk sizes (1..16, repeated); the rest is
    // the stream.
    TFuzzInput in(Data, Size);
    const size_t cutCount = in.Byte() % 8 + 1;
    const std::vector<uint8_t> cuts = in.Bytes(cutCount);
    const std::vector<uint8_t> stream = in.Bytes(in.Remaining());

    TFrameAssembler whole;
    const std::vector<TZelLinkMessage> once = Assemble(whole, stream.data(), stream.size());

    TFrameAssembler chunked;
    std::vector<TZelLinkMessage> pieces;
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        const size_t chunk = cuts.empty() ? 1 : cuts[i % cuts.size()] % 16 + 1;
        const size_t n = std::min(chunk, stream.size() - at);
        for (const TZelLinkMessage& m : Assemble(chunked, stream.data() + at, n))
            pieces.push_back(m);
        at += n;
    }
    FUZZ_CHECK(pieces == once, "the same bytes in one chunk and in many give the same messages");
    FUZZ_CHECK(chunked.InFrame() == whole.InFrame(), "the cut leaves the same frame in progress");

    // Whatever the stream left in progress, a whole frame after it comes
    // through unchanged: its start byte abandons the rest.
    TZelLinkMessage known;
    known.Start = 0x80;
    known.Address = 1;
    known.DeviceType = 34;
    known.Code = 100;
    known.DataLength = 3;
    known.Data = {{1, 2, 3}};
    std::vector<TZelLinkMessage> checks = {known};
    checks.insert(checks.end(), once.begin(), once.end());

    for (const TZelLinkMessage& m : checks) {
        CheckWellFormed(m);
        const TFrame frame(m);
        TFrameAssembler fresh;
        const std::vector<TZelLinkMessage> again = Assemble(fresh, frame.Bytes(), frame.Size());
        FUZZ_CHECK(again.size() == 1 && again[0] == m, "a message re-encodes to a frame that assembles to itself");
        FUZZ_CHECK(!fresh.InFrame(), "a whole frame leaves nothing in progress");
        const std::vector<TZelLinkMessage> after = Assemble(whole, frame.Bytes(), frame.Size());
        FUZZ_CHECK(after.size() == 1 && after[0] == m, "a whole frame after any stream assembles to itself");
    }
    return 0;
}
