// Calls that an SDK's own thread needs made on the main thread (a script's
// handler runs only there), and the main thread's side that makes them. An
// SDK stand-in that waits on the main thread for its own thread to finish
// (HeadlessThinkingData, at the end of a frame) makes the calls that thread
// asks for meanwhile, so a call asked for in a frame is made in that frame.
// A dispatcher that runs once per frame may make them as well: each call is
// made once, by whichever comes first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace sdk {

class MainThreadCalls {
public:
    struct Call;

    // Any thread: queues `call` for the main thread; Wait on the result.
    static std::shared_ptr<Call> Post(std::function<void()> call);
    // Waits up to `limit` for the call to be made. False on time-out (the
    // call is then never made). An exception from the call is rethrown here.
    static bool Wait(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit);

    // Main thread: makes every call queued.
    static void Pump();
    // Main thread: makes the calls queued until `done()` holds, or `limit`
    // passes; true when `done()` held.
    static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Any thread: wakes a PumpUntil to look at its condition again.
    static void Notify();

    // Main thread: a party that makes the calls queued (at the latest at the
    // end of the frame) comes, and goes. While none is there, a call that the
    // dispatcher dropped is given up at once (GiveUpUnlessAnswered).
    static void StartAnswering();
    static void StopAnswering();
    // Any thread: the dispatcher that was to make `call` dropped it; unless a
    // party answers, the call is not made and its Wait returns false now.
    static void GiveUpUnlessAnswered(const std::shared_ptr<Call>& call);
};

}  // namespace sdk
