/*
 * Checks the link's byte-level building blocks without a device: the assembler that turns bytes
 * into messages, the frame that turns a message into bytes, the maps between device codes and
 * display characters, and the exception types. The assembler tests push literal bytes through
 * Assemble and compare the delivered messages with ones built by Message. The frame test closes
 * the circle by feeding a built frame back to an assembler.
 */
#include "link/ZelLinkCommon.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Gathers the messages that one Feed delivers. The assembler belongs to the caller, so a frame
// left unfinished here can be completed by the next call.
std::vector<TZelLinkMessage> Assemble(TFrameAssembler& assembler, const std::vector<uint8_t>& bytes)
{
    std::vector<TZelLinkMessage> out;
    assembler.Feed(bytes.data(), bytes.size(), [&](const TZelLinkMessage& m) { out.push_back(m); });
    return out;
}

std::vector<TZelLinkMessage> Assemble(const std::vector<uint8_t>& bytes)
{
    TFrameAssembler assembler;
    return Assemble(assembler, bytes);
}

TZelLinkMessage Message(uint8_t start, uint8_t address, uint8_t type, uint8_t code, std::vector<uint8_t> data)
{
    TZelLinkMessage m;
    m.Start = start;
    m.Address = address;
    m.DeviceType = type;
    m.Code = code;
    std::copy(data.begin(), data.end(), m.Data.begin());
    m.DataLength = static_cast<uint8_t>(data.size());
    return m;
}

} // namespace

TEST(FrameAssembler, AssemblesOneFrame)
{
    const auto out = Assemble({0x80, 0x05, 0x21, 0x7F, 0x02, 0x2C, 0xFF});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], Message(0x80, 5, 33, 127, {2, 44}));
}

struct DropCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    std::vector<TZelLinkMessage> Expected;
};

TEST(FrameAssembler, DropsMalformedInputSilently)
{
    // One byte too many: 127 bytes after the start are 3 header and 124 data bytes, where 123 data
    // bytes still pass.
    std::vector<uint8_t> tooLong{0x80};
    tooLong.insert(tooLong.end(), 127, 0x01);
    tooLong.push_back(0xFF);
    std::vector<uint8_t> longThenFresh = tooLong;
    longThenFresh.insert(longThenFresh.end(), {0x81, 1, 2, 3, 0xFF});
    std::vector<uint8_t> longest{0x80, 9, 33, 70};
    longest.insert(longest.end(), 123, 0x55);
    longest.push_back(0xFF);

    // A frame runs from a start byte to 0xFF and needs at least three bytes in between. In the
    // restart case 0x80, 1, 2 is thrown away at 0x9A, which then takes 4, 5, 6 as its header and 7
    // as data.
    const DropCase cases[] = {
        {"two header bytes", {0x80, 0x05, 0x21, 0xFF}, {}},
        {"three header bytes, no data", {0x80, 0x05, 0x21, 0x10, 0xFF}, {Message(0x80, 5, 33, 16, {})}},
        {"data before any start", {0x01, 0x02, 0xFF, 0x80, 1, 2, 3, 0xFF}, {Message(0x80, 1, 2, 3, {})}},
        {"start restarts a frame", {0x80, 1, 2, 0x9A, 4, 5, 6, 7, 0xFF}, {Message(0x9A, 4, 5, 6, {7})}},
        {"end twice", {0x80, 1, 2, 3, 0xFF, 0xFF}, {Message(0x80, 1, 2, 3, {})}},
        {"127 bytes after start", tooLong, {}},
        {"over-long frame, then a fresh one", longThenFresh, {Message(0x81, 1, 2, 3, {})}},
        {"123 data bytes is the most", longest, {Message(0x80, 9, 33, 70, std::vector<uint8_t>(123, 0x55))}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Assemble(c.Bytes), c.Expected) << c.Name;
}

TEST(FrameAssembler, FramesSplitAcrossFeedsAndSeveralInOne)
{
    TFrameAssembler assembler;
    EXPECT_TRUE(Assemble(assembler, {0x80, 0x05}).empty());
    const auto first = Assemble(assembler, {0x21, 0x7F, 0x02, 0x2C, 0xFF, 0x80, 6, 34});
    ASSERT_EQ(first.size(), 1u);
    // The 1 is the code still owed to the frame begun as 0x80, 6, 34 in the previous feed.
    const auto rest = Assemble(assembler, {1, 0xFF, 0x80, 7, 33, 2, 3, 0xFF});
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0], Message(0x80, 6, 34, 1, {}));
    EXPECT_EQ(rest[1], Message(0x80, 7, 33, 2, {3}));
}

TEST(FrameAssembler, ResetAbandonsTheFrameInProgress)
{
    TFrameAssembler assembler;
    Assemble(assembler, {0x80, 1, 2, 3, 4});
    EXPECT_TRUE(assembler.InFrame());
    assembler.Reset();
    // Without the reset these bytes would finish the frame with data 4, 5, 6.
    EXPECT_TRUE(Assemble(assembler, {5, 6, 0xFF}).empty());
    EXPECT_EQ(Assemble(assembler, {0x80, 1, 2, 3, 0xFF}).size(), 1u);
}

TEST(Frame, BuildsTheWireBytesAndRoundTrips)
{
    TZelLinkMessage empty = Message(0x80, 0, 127, 5, {});
    TFrame frame(empty);
    EXPECT_EQ(std::vector<uint8_t>(frame.Bytes(), frame.Bytes() + frame.Size()),
        (std::vector<uint8_t>{0x80, 0, 127, 5, 0xFF}));

    // Start 0x00 goes out as 0x80, so the expected message is adjusted before the comparison. The
    // eight bytes are the start, three header bytes, three data bytes and the end.
    TZelLinkMessage withData = Message(0x00, 3, 33, 70, {1, 2, 127});
    TFrame data(withData);
    EXPECT_EQ(data.Size(), 8u);
    EXPECT_EQ(data.Bytes()[0], 0x80); // the start byte always has its high bit
    const auto back = Assemble(std::vector<uint8_t>(data.Bytes(), data.Bytes() + data.Size()));
    ASSERT_EQ(back.size(), 1u);
    withData.Start = 0x80;
    EXPECT_EQ(back[0], withData);

    TZelLinkMessage full = Message(0x80, 0, 127, 1, std::vector<uint8_t>(128, 9));
    EXPECT_EQ(TFrame(full).Size(), TFrame::MaxSize);
}

TEST(CharacterMaps, DeviceToDisplay)
{
    // The letter and digit runs are tried at their ends, such as 33 and 58 for A and Z. Codes 126,
    // 127 and 200 fall back on '_'.
    const std::pair<uint8_t, char32_t> cases[] = {
        {33, U'A'}, {59, U'a'}, {22, U'0'}, {31, U'9'}, {58, U'Z'}, {84, U'z'}, {0, U' '}, {2, U' '}, {32, U' '},
        {3, U'@'}, {6, U'\u00B0'}, {9, U'|'}, {15, U'\\'}, {16, U'_'}, {17, U'$'}, {21, U'-'}, {85, U'\u00C4'},
        {93, U'\u00DF'}, {94, U'\u00E4'}, {104, U'\u00EA'}, {105, U'\u00EF'}, {118, U'\u00FF'}, {119, U'.'},
        {123, U'\''}, {125, U'?'}, {126, U'_'}, {127, U'_'}, {200, U'_'},
    };
    for (const auto& [code, ch] : cases)
        EXPECT_EQ(DeviceToDisplayChar(code), ch) << int(code);
}

TEST(CharacterMaps, DisplayToDeviceIsTheInverse)
{
    EXPECT_EQ(DisplayToDeviceChar(U'A'), 33);
    EXPECT_EQ(DisplayToDeviceChar(U'\u00C4'), 85);
    EXPECT_EQ(DisplayToDeviceChar(U'~'), 16);
    EXPECT_EQ(DisplayToDeviceChar(U'_'), 16);
    EXPECT_EQ(DisplayToDeviceChar(U' '), 32);
    EXPECT_EQ(DisplayToDeviceChar(U'\t'), 16);
    EXPECT_EQ(DisplayToDeviceChar(U'\u20AC'), 16);
    // Every code whose character is its own maps back to itself.
    for (int code = 3; code < 126; ++code) {
        // Other codes share these two characters: 126 also shows '_' and 0 a space. The checks
        // above pin 16 and 32 as the codes those characters go back to.
        if (code == 16 || code == 32)
            continue;
        EXPECT_EQ(DisplayToDeviceChar(DeviceToDisplayChar(static_cast<uint8_t>(code))), code) << code;
    }
}

TEST(CharacterMaps, WholeNamesInUtf8)
{
    // Eleven codes become 13 bytes of UTF-8, since U+00DC and the degree sign take two each. The
    // code array has no terminator, hence the explicit length on the way back.
    const uint8_t name[] = {43, 59, 70, 80, 63, 82, 32, 48, 92, 22, 6};
    EXPECT_EQ(DeviceToDisplayText(name, sizeof name), "Kalvex P\u00DC0\u00B0");
    EXPECT_EQ(DisplayToDeviceText("Kalvex P\u00DC0\u00B0"), std::string(reinterpret_cast<const char*>(name), sizeof name));
}

TEST(CommErrors, CarryTheirTextAndAreDistinct)
{
    try {
        // Handlers are tried in order, so the first one would catch this if EOpenCommError derived
        // from EGeneralCommError.
        throw EOpenCommError("Error creating communication handle!");
    } catch (const EGeneralCommError&) {
        FAIL() << "an open error is not a general error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Error creating communication handle!");
    }
}
