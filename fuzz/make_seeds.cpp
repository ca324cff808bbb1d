// Writes seed corpora: for the message targets, what the simulator's devices
// say on their own and answer to each request; for the preset targets,
// preset files and texts of a few setup records. Run by hand when these
// change: make_seeds <fuzz/corpus folder>.

#include "app/PresetStore.h"
#include "link/ZelLinkCommon.h"
#include "setup/CommonFrameRecords.h"
#include "setup/PresetText.h"
#include "zelsim/DeviceModel.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace zelsim;

namespace {

struct TDevice {
    EKind Kind;
    uint8_t Type;
    uint8_t TypeIndex; // in the family target's table of type codes
};

// One of each kind, and each kind's other type codes.
const TDevice Devices[] = {
    {EKind::Inverter, 4, 0}, {EKind::Inverter, 9, 5}, {EKind::OlderMonitor, 32, 6}, {EKind::Monitor, 33, 7},
    {EKind::Monitor, 34, 8}, {EKind::Charger, 90, 9}, {EKind::Charger, 97, 12},
};

// What a device says: on its own, then its answers to every request code
// with no argument and with the small arguments that pick a group.
std::vector<TZelLinkMessage> Traffic(const TDevice& Device)
{
    std::unique_ptr<TDeviceModel> model = CreateModel(Device.Kind, 1, Device.Type, DefaultVersion(Device.Kind));
    std::vector<TZelLinkMessage> said = model->SpontaneousMessages();
    for (int code = 0; code < 128; ++code)
        for (int argument = -1; argument < 8; ++argument) {
            TZelLinkMessage request;
            request.Start = 0x80;
            request.Address = AnyAddress;
            request.DeviceType = AnyType;
            request.Code = static_cast<uint8_t>(code);
            if (argument >= 0) {
                request.Data[0] = static_cast<uint8_t>(argument);
                request.DataLength = 1;
            }
            // Leave out what changes the device: its answers are what matters.
            std::unique_ptr<TDeviceModel> fresh = CreateModel(Device.Kind, 1, Device.Type, DefaultVersion(Device.Kind));
            for (const TZelLinkMessage& reply : fresh->AnswerRequest(request))
                said.push_back(reply);
        }
    return said;
}

void Write(const std::filesystem::path& Path, const std::string& Bytes)
{
    std::ofstream(Path, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::string Frame(const TZelLinkMessage& M)
{
    const TFrame f(M);
    return std::string(reinterpret_cast<const char*>(f.Bytes()), f.Size());
}

// A message as the family target reads it: op 3 (a message of the chosen
// type), address, code, length, data.
std::string FamilyStep(const TZelLinkMessage& M)
{
    std::string s = {3, static_cast<char>(M.Address), static_cast<char>(M.Code), static_cast<char>(M.DataLength)};
    s.append(reinterpret_cast<const char*>(M.Data.data()), M.DataLength);
    return s;
}

void WriteMessageSeeds(const std::filesystem::path& Root)
{
    const std::filesystem::path frames = Root / "fuzz_frame_assembler";
    const std::filesystem::path family = Root / "fuzz_family_messages";
    std::filesystem::create_directories(frames);
    std::filesystem::create_directories(family);

    for (const TDevice& device : Devices) {
        const std::vector<TZelLinkMessage> said = Traffic(device);
        const std::string name = "type" + std::to_string(device.Type);
        // The frame target: one chunk size byte, then the frames, once whole
        // and once after a torn frame and some rubbish.
        std::string stream = {1, 5};
        for (const TZelLinkMessage& m : said)
            stream += Frame(m);
        Write(frames / (name + "-all"), stream);
        Write(frames / (name + "-torn"), std::string{1, 3} + "\x80\x01" + "\x21\x7f\x7f" + stream.substr(2, 40));

        // The family target: the first distinct replies in one run (no more,
        // so that the seed stays quick to run), and each reply code on its own.
        std::string all(1, static_cast<char>(device.TypeIndex));
        std::set<int> codes;
        std::set<std::string> steps;
        for (const TZelLinkMessage& m : said) {
            if (steps.size() < 40 && steps.insert(FamilyStep(m)).second)
                all += FamilyStep(m);
            if (codes.insert(m.Code).second)
                Write(family / (name + "-code" + std::to_string(m.Code)),
                    std::string(1, static_cast<char>(device.TypeIndex)) + FamilyStep(m));
        }
        Write(family / (name + "-all"), all);
    }
}

// A few setup records: the defaults, all zero, every reserved slot set.
std::vector<TPresetText> Presets()
{
    TKalvexProSetupRecord defaults;
    defaults.LoadDefaults();
    TKalvexProSetupRecord reserved = defaults;
    reserved.Reserved1 = 0x7F;
    reserved.VoltagePrescaler = 2;
    std::vector<TPresetText> presets(3);
    presets[0] = {"Boat house bank", 34, defaults.ToBytes(), {}};
    presets[1] = {"Zero \"quoted\" \\ name", 33, TKalvexProSetupRecord{}.ToBytes(), {}};
    presets[2] = {"Untyped \xC3\xA9t\xC3\xA9", -1, reserved.ToBytes(), {{200, 0x5A}, {300, 1}}};
    return presets;
}

void WritePresetSeeds(const std::filesystem::path& Root)
{
    const std::filesystem::path text = Root / "fuzz_preset_text";
    const std::filesystem::path file = Root / "fuzz_preset_file";
    std::filesystem::create_directories(text);
    std::filesystem::create_directories(file);

    const std::vector<TPresetText> presets = Presets();
    Write(text / "three", ExportPresetText(presets));
    for (size_t i = 0; i < presets.size(); ++i)
        Write(text / ("one-" + std::to_string(i)), ExportPresetText({presets[i]}));

    std::string all;
    for (const TPresetText& p : presets) {
        const std::string name1252 = p.Name.substr(0, 20); // ASCII in the first two
        const TPresetRecord r = TPresetRecord::Make(name1252, p.DeviceType, p.Setup);
        all.append(reinterpret_cast<const char*>(r.Raw.data()), r.Raw.size());
    }
    Write(file / "empty", "");
    Write(file / "one", all.substr(0, TPresetRecord::Size));
    Write(file / "three", all);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    WriteMessageSeeds(root);
    WritePresetSeeds(root);
    return 0;
}
