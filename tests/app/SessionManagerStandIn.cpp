// A session manager for tests, speaking the X session management protocol through libSM. It takes
// clients as a desktop's session manager does, and when a line comes on its standard input it ends
// the session as a logout does: each client is told to save itself (shutdown, no interaction, not
// fast) and, once it has saved, to die. Prints its address (the value of SESSION_MANAGER) as its
// first line, then one line per step: "registered", "saved", "closed". Ends when its standard input
// closes.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sessions accepted by onNewClient and dropped in onCloseConnection; a line on standard input asks
// each of them to save.
std::vector<SmsConn> g_clients;
// ICE connections that finished setup in main; main polls them, and they leave either in
// onCloseConnection or on an I/O error in main.
std::vector<IceConn> g_connections;

// Flushing after each line lets the test reading the pipe see every step as it happens rather than
// when the buffer fills.
void say(const char *line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

Bool anyHost(char *) {
    return True; // only processes of this test reach it
}

// The id a returning client offers is freed and ignored: every client gets a freshly generated id,
// and the reply's status is what libSM receives.
Status onRegister(SmsConn conn, SmPointer, char *previousId) {
    free(previousId);
    char *id = SmsGenerateClientID(conn);
    const Status ok = SmsRegisterClientReply(conn, id);
    free(id);
    say("registered");
    return ok;
}

// Interaction is granted at once, though the save requests sent here ask for no interaction.
void onInteractRequest(SmsConn conn, SmPointer, int) {
    SmsInteract(conn);
}
void onInteractDone(SmsConn, SmPointer, Bool) {}
void onSaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
// A phase-2 request is answered straight away, so a client asking for it is never left waiting.
void onPhase2Request(SmsConn conn, SmPointer) {
    SmsSaveYourselfPhase2(conn);
}
// The client is told to die as soon as it reports done, whatever its success flag says.
void onSaveYourselfDone(SmsConn conn, SmPointer, Bool) {
    say("saved");
    SmsDie(conn);
}
// Runs inside main's IceProcessMessages; because the connection is erased here first, main's own
// std::erase then returns 0 and it does not close the connection a second time.
void onCloseConnection(SmsConn conn, SmPointer, int count, char **reasons) {
    SmFreeReasons(count, reasons);
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    // Without shutdown negotiation the close happens now instead of waiting for the other side.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    std::erase(g_connections, ice);
    std::erase(g_clients, conn);
    say("closed");
}
void onSetProperties(SmsConn, SmPointer, int count, SmProp **properties) {
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    free(properties);
}
void onDeleteProperties(SmsConn, SmPointer, int count, char **names) {
    for (int i = 0; i < count; ++i)
        free(names[i]);
    free(names);
}
void onGetProperties(SmsConn conn, SmPointer) {
    SmsReturnProperties(conn, 0, nullptr);
}

// Every callback is filled in, and returning 1 accepts the client.
Status onNewClient(SmsConn conn, SmPointer, unsigned long *mask, SmsCallbacks *callbacks, char **) {
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client.callback = onRegister;
    callbacks->interact_request.callback = onInteractRequest;
    callbacks->interact_done.callback = onInteractDone;
    callbacks->save_yourself_request.callback = onSaveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = onPhase2Request;
    callbacks->save_yourself_done.callback = onSaveYourselfDone;
    callbacks->close_connection.callback = onCloseConnection;
    callbacks->set_properties.callback = onSetProperties;
    callbacks->delete_properties.callback = onDeleteProperties;
    callbacks->get_properties.callback = onGetProperties;
    g_clients.push_back(conn);
    return 1;
}

} // namespace

int main() {
    char error[256] = {};
    if (!SmsInitialize("tarnwick-test", "1.0", onNewClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj *listeners = nullptr;
    // No listener at all leaves no address to print, so that counts as failure too.
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], anyHost);
    // The composed list of listener addresses is the SESSION_MANAGER value, printed as the first
    // line.
    char *address = IceComposeNetworkIdList(count, listeners);
    say(address);
    free(address);

    std::vector<IceConn> &connections = g_connections;
    for (;;) {
        // The poll set is rebuilt each pass: slot 0 is standard input, slots 1 to count are
        // listeners, and the rest are connections.
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        // The snapshot keeps slot positions matching connections even when callbacks erase entries
        // from the live list during this pass.
        const std::vector<IceConn> polled = connections;
        for (IceConn c : polled)
            fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        // A failed poll, such as one interrupted by a signal, just starts the pass again.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char line[64];
            const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
            // End of file or a read error ends the loop; any other read, whatever its content,
            // starts a logout.
            if (n <= 0)
                break;
            // Save both local and global state, with shutdown true, no interaction and fast false.
            for (SmsConn client : g_clients)
                SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleNone, False);
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[1 + i].revents)
                continue;
            IceAcceptStatus accepted;
            IceConn c = IceAcceptConnection(listeners[i], &accepted);
            if (!c)
                continue;
            IceConnectStatus status;
            // The handshake is driven until it stops pending; an I/O error leaves it unaccepted,
            // so the connection is closed.
            while ((status = IceConnectionStatus(c)) == IceConnectPending)
                if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            if (status == IceConnectAccepted)
                connections.push_back(c);
            else
                IceCloseConnection(c);
        }
        // Connection slots begin after standard input and the count listeners, so client i sits at
        // 1 + count + i.
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (!fds[1 + count + i].revents)
                continue;
            // A client's goodbye closes its connection inside this call (onCloseConnection).
            if (IceProcessMessages(polled[i], nullptr, nullptr) == IceProcessMessagesIOError &&
                std::erase(connections, polled[i])) {
                // Only a connection onCloseConnection did not already handle is still in the list
                // here, so it is closed once.
                IceSetShutdownNegotiation(polled[i], False);
                IceCloseConnection(polled[i]);
            }
        }
    }
    IceFreeListenObjs(count, listeners);
    return 0;
}
