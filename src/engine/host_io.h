// Host I/O in flight: what the scripts started (transfers, connects, replies
// awaited, files being written) and whose outcome has not reached the main
// thread yet. Reproducible runs (`virelune run --delta`) use it to begin no
// frame while any of it is still moving, and to hand results from other
// threads to the main thread at frame boundaries only, so a result lands in
// the same frame on every run, however fast the machine or the network.
//
//   auto io = engine::HostIo::Begin("GET " + url);  // any thread
//   ...                                             // the work, anywhere
//   engine::HostIo::Deliver([..] { report(); });    // hand the result over
//   io.reset();                                     // then end the operation
//
// Ending the operation after its result was delivered matters: a frame that
// may begin once nothing is in flight must find every result handed over.
// Outside a reproducible run Deliver calls the report at once and the
// counting costs one locked increment and decrement per operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class HostIo {
public:
    // One operation; it ends when the last copy of the pointer goes.
    class Operation {
    public:
        explicit Operation(std::uint64_t id) : id_(id) {}
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        std::uint64_t id_;
    };
    using Token = std::shared_ptr<Operation>;

    // Any thread. `what` names the operation in the log line of a bound hit.
    static Token Begin(std::string what);
    static std::size_t InFlight();
    // What is in flight, oldest first.
    static std::vector<std::string> InFlightNames();
    // Waits until nothing is in flight or `seconds` of real time pass;
    // true when nothing is in flight.
    static bool WaitIdle(double seconds);
    // Stops counting what is in flight now (a wait for it hit its bound): a
    // connect that never reports must not hold back every later frame.
    static void Abandon();

    // Reproducible mode, set by the engine that runs it; `mainThread` is the
    // calling thread.
    static void SetReproducible(bool on);
    static bool reproducible();
    // Whether the caller is a thread other than the reproducible run's main
    // thread (false outside a reproducible run).
    static bool OffMainThread();

    // Hands a result over: at once, or in a reproducible run, when called
    // from another thread, at the next frame boundary on the main thread,
    // in the order handed over.
    // A report marked `atEnd` (a log line) still runs when the run ends
    // before the next frame; the others are dropped then.
    static void Deliver(std::function<void()> report, bool atEnd = false);
    // Main thread, between frames: runs the held reports. The engine calls it.
    static void RunDelivered();
    // The run is over: runs the held reports marked `atEnd`, drops the rest.
    static void FinishDelivered();
};

}  // namespace engine
