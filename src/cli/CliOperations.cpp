/*
 * Runs each command-line step on one TDeviceOperations and turns its TOperationResult into a
 * TCliOutcome with an exit code and text. A step first calls Begin, which points the shared
 * Operations at the request's device and relays its callbacks. Success builds the outcome on the
 * spot; other results go through Ended, after which Verify and Unlock reword one case each.
 * Operations lives across steps, so what Begin sets stays in force until the next Begin.
 */
#include "cli/CliOperations.h"

#include "common/Common.h"
#include "setup/DeviceOperations.h"


namespace {

class TStationOperations final : public TCliOperations {
public:
    TCliOutcome Program(const TCliRequest& Request) override
    {
        Begin(Request);
        TProgramOptions options;
        options.Verify = Request.Verify;
        options.ClearHistory = Request.ClearHistory;
        options.Lock = Request.Lock;
        // Without a lock request the code keeps the default of TProgramOptions, whatever
        // Request.LockCode holds.
        if (Request.Lock)
            options.LockCode = Request.LockCode;
        options.Preset.Name = Request.PresetName;
        const TOperationResult result = Operations.Program(Request.Preset, options);
        if (result.Ok())
            return {ExitSuccess, "programmed with the preset \"" + Request.PresetName + "\"" +
                                     (Request.Verify ? ", verified" : "") +
                                     (Request.ClearHistory ? ", history cleared" : "") + (Request.Lock ? ", locked" : ""),
                {}, {}, {}, std::nullopt};
        return Ended(result);
    }

    TCliOutcome Read(const TCliRequest& Request) override
    {
        Begin(Request);
        TKalvexProSetupRecord settings;
        // The record holds defaults until the read fills it. It is handed out only on success, so
        // a failed read leaves Setup empty and the defaults never pass for the device's settings.
        settings.LoadDefaults();
        const TOperationResult result = Operations.Read(settings);
        if (!result.Ok())
            return Ended(result);
        return {ExitSuccess, "read", {}, ShowSettings(settings), {}, settings};
    }

    TCliOutcome Verify(const TCliRequest& Request) override
    {
        Begin(Request);
        const TOperationResult result = Operations.Verify(Request.Preset, TPresetUse{Request.PresetName, true, {}});
        if (result.Ok())
            return {ExitSuccess, "holds the preset \"" + Request.PresetName + "\"", {}, {}, {}, std::nullopt};
        TCliOutcome outcome = Ended(result);
        // Ended knows no preset name, so the count is worded here: three differences give "3
        // settings differ from the preset ...". The exit code and the list of differences stay as
        // Ended set them.
        if (result.Outcome == TOperationOutcome::Differs)
            outcome.Message = std::to_string(result.Report.Differences.size()) + " setting" +
                              (result.Report.Differences.size() == 1 ? "" : "s") + " differ from the preset \"" +
                              Request.PresetName + "\"";
        return outcome;
    }

    TCliOutcome Unlock(const TCliRequest& Request) override
    {
        Begin(Request);
        const TOperationResult result = Operations.Unlock(Request.LockCode);
        if (result.Ok())
            return {ExitSuccess, "unlocked", {}, {}, {}, std::nullopt};
        TCliOutcome outcome = Ended(result);
        // Each run is a connection of its own: the next run may try again.
        if (result.Outcome == TOperationOutcome::Refused)
            outcome.Message = "the password is wrong: the monitor stays locked";
        return outcome;
    }

    void DeviceProgress(const TProgress& Progress) override { Operations.DeviceProgress(Progress); }

private:
    void Begin(const TCliRequest& Request)
    {
        TDevice* device = Request.Device;
        Operations.FrontEnd = TFrontEnd::CommandLine;
        // Captures the pointer by value, because Operations keeps the lambda after the reference
        // to Request is gone. The device must outlive any lookup.
        Operations.SetDeviceLookup([device] { return device; });
        Operations.OnLog = [this](const std::string& Text, int Level) {
            // This is the OnLog of TCliOperations, tested at each call: it may be set after Begin,
            // and calling an empty std::function would throw. The other two relays work alike.
            if (OnLog)
                OnLog(Text, Level);
        };
        Operations.OnProgress = [this](const TOperationProgress& P) {
            if (OnProgress)
                OnProgress(P.Step, P.Fraction);
        };
        Operations.OnRecord = [this](const TProductionRecord& Record) {
            if (OnRecord)
                OnRecord(Record);
        };
    }

    // A step that did not succeed: its exit code, its message and what it compared.
    static TCliOutcome Ended(const TOperationResult& Result)
    {
        // Starts as ExitFailed, which Busy and the outcomes without a case of their own keep.
        TCliOutcome outcome{ExitFailed, Result.Message, Result.Cause, {}, Result.Report.Differences, std::nullopt};
        switch (Result.Outcome) {
        case TOperationOutcome::Differs:
            outcome.ExitCode = ExitMismatch;
            outcome.Cause.clear(); // the message counts the differences, each listed
            break;
        case TOperationOutcome::Refused:
            outcome.ExitCode = ExitLocked;
            break;
        case TOperationOutcome::Busy:
            outcome.Message = "the device is busy with another step";
            break;
        default:
            break;
        }
        if (outcome.Message.empty())
            outcome.Message = "the step failed";
        return outcome;
    }

    // Destroyed before the base class's callbacks, so the lambdas it holds don't outlive what they
    // call.
    TDeviceOperations Operations;
};

} // namespace

std::unique_ptr<TCliOperations> MakeDeviceOperations() { return std::make_unique<TStationOperations>(); }
