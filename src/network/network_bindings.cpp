// The scripts' face of the network subsystem: CS.network.ProtobufSocket,
// with exactly the members the scripts use.
#include "network/network_bindings.h"

#include "network/protobuf_socket.h"
#include "script/bridge/registration.h"

// Each name string is what scripts call, so renaming one breaks them even though the C++ still
// compiles. OnReceivedMessage and ErrorMsgTip go through lambdas because getter and setter are
// overloads of one name, which a bare member pointer would leave ambiguous.
void script::RegisterNetworkBindings(script::Registry& r) {
    using network::ProtobufSocket;
    // The constructor registered here takes the disconnect callback alone, so the overload with a
    // Resolver stays out of the scripts' reach. Frames handed over while OnReceivedMessage is
    // unset are dropped, so a script should assign it before connecting. A second ConnectToServer
    // before the first result replaces the stored onConnect.
    r.Class<ProtobufSocket>("network.ProtobufSocket",
                            "The game-server connection: frames of protobuf bytes over TCP, every callback on "
                            "the main thread.")
        .Constructor<Action<>>(
            "CS.network.ProtobufSocket(onDisdonnectd): a new, unconnected socket; onDisdonnectd() runs on the "
            "main thread each time the server ends the connection or it fails.")
        .Method("ConnectToServer",
                "sock:ConnectToServer(address, port, onConnect) -> started: connects to a host name or address; "
                "onConnect(ok) runs once on the main thread with the result. An unresolvable name calls no "
                "callback at all, so keep a time-out of your own.",
                &ProtobufSocket::ConnectToServer)
        .Method("Disconnect", "sock:Disconnect(): closes without any disconnect notice; the socket can connect again.",
                &ProtobufSocket::Disconnect)
        .Method("sendMsg", "sock:sendMsg(bytes): sends one frame carrying the bytes (nil is ignored).",
                [](ProtobufSocket& s, std::optional<script::Bytes> buff) {
                    // The C++ sendMsg takes a reference and cannot express nil, so the optional
                    // absorbs it here. Nil returns before sendMsg, so no reply is counted as
                    // awaited; a value that is present but empty still goes through.
                    if (buff) s.sendMsg(*buff);
                })
        .Method("shutdown", "sock:shutdown(): does nothing.", &ProtobufSocket::shutdown)
        .Method("shutdown2", "sock:shutdown2(): does nothing.", &ProtobufSocket::shutdown2)
        .Property("IsConnected", "sock.IsConnected: true while connected.",
                  [](const ProtobufSocket& s) { return s.IsConnected(); })
        .Property(
            "OnReceivedMessage",
            "sock.OnReceivedMessage = function(bytes, waitedMs): receives each frame's payload on the main thread, "
            "in arrival order, with the milliseconds it waited for the main thread.",
            [](const ProtobufSocket& s) { return s.OnReceivedMessage(); },
            [](ProtobufSocket& s, Action<script::Bytes, int64_t> f) { s.OnReceivedMessage(std::move(f)); })
        .Property(
            "ErrorMsgTip", "sock.ErrorMsgTip: text put in front of the two connect log lines.",
            [](const ProtobufSocket& s) { return s.ErrorMsgTip(); },
            [](ProtobufSocket& s, std::string tip) { s.ErrorMsgTip(std::move(tip)); });
}
