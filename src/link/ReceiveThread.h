#pragma once

#include "link/ZelLinkCommon.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// One step of setting a port up for reception: Run answers whether the
// system accepted it. Error is the text raised when it did not (none: the
// step cannot fail the setup).
struct TSetupStep {
    const char* Error;
    std::function<bool()> Run;
};
// Runs the steps in order; the first refusal raises EGeneralCommError.
void RunSetupSteps(std::initializer_list<TSetupStep> Steps);

// What every receive thread shares, whatever it reads from: the frame
// assembly, the blocking hand-over of each message to the main thread, and a
// stop that cannot lock against that hand-over.
//
// The thread hands a message over and reads on; it hands the next one over
// only once the main thread has run the delivery of the one before, so
// messages of one port arrive one at a time and in order. It counts as ended
// only once what it handed over has been delivered.
// Stop (on the main thread) runs the deliveries the thread has queued while
// it waits for the thread to end; with OnMessage clear they do nothing.
class TReceiveThread : public QThread {
public:
    using TMessageHandler =
        std::function<void(TReceiveThread* Thread, const std::string& PortID, const TZelLinkMessage& Msg)>;

    // Raises EGeneralCommError when the stop descriptor cannot be made.
    explicit TReceiveThread(std::string PortID);
    ~TReceiveThread() override;

    const std::string& PortID() const { return Port; }

    // Main thread only. Called for every assembled message; may be cleared
    // at any time, even while a delivery runs.
    TMessageHandler OnMessage;

    void Start(QThread::Priority Priority);
    // Main thread: ends the thread and waits for it. Safe when the thread
    // has already ended on an error, and from inside one of its deliveries.
    void Stop();
    // Whether the thread still reads (false once it has ended on an error,
    // a device that went away, or Stop).
    bool IsReceiving() const;
    // Whether a message has been handed over and waits for the main thread.
    bool DeliveryWaiting() const;

protected:
    // The thread's work; returns or throws to end. An exception ends the
    // thread quietly: nothing is shown, the port stays open without reception.
    virtual void Execute() = 0;
    // Wakes a thread that waits on something besides the stop descriptor.
    virtual void Wake() {}

    bool Terminated() const { return Terminating.load(); }
    // Readable once Stop has been called.
    int StopDescriptor() const { return StopFd; }

    enum class TWaitResult { Ready, Stopped, Failed };
    // Sleeps until Fd has something for us (Revents says what) or Stop.
    // Fd < 0 waits for Stop alone.
    TWaitResult WaitForInput(int Fd, short& Revents);

    // Frame assembly: each message completed is delivered before the next
    // byte is looked at.
    void Feed(const uint8_t* Bytes, size_t Count);
    void ResetAssembly() { Assembler.Reset(); }

private:
    void run() final;
    void Deliver(const TZelLinkMessage& Msg);
    struct THandOver;
    static void RunPendingDelivery(const std::shared_ptr<THandOver>& HandOver);
    // The main thread's end of a delivery's wake-up.
    class TWaker;
    struct TWakeEvent;
    static QObject* Waker();

    std::shared_ptr<THandOver> HandOver;
    const std::string Port;
    std::atomic<bool> Terminating{false};
    bool Started = false;
    int StopFd = -1;
    TFrameAssembler Assembler;
};

// Close's first half for the links' open-port tables (entries with PortID
// and Thread): the first entry of PortID has its thread stopped, its
// deliveries from then on doing nothing; AfterStop runs on the entry, which
// is then taken out of the table into Taken. False when there is none.
template <typename TEntry, typename TAfterStop>
bool StopAndTakeOut(std::vector<TEntry>& Table, const std::string& PortID, TEntry& Taken, TAfterStop&& AfterStop)
{
    auto it = std::find_if(Table.begin(), Table.end(), [&](const TEntry& e) { return e.PortID == PortID; });
    if (it == Table.end())
        return false;
    TReceiveThread* thread = it->Thread.get();
    thread->OnMessage = nullptr;
    thread->Stop();
    AfterStop(*it);
    it = std::find_if(Table.begin(), Table.end(), [&](const TEntry& e) { return e.Thread.get() == thread; });
    Taken = std::move(*it);
    Table.erase(it);
    return true;
}
