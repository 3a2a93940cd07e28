/*
 * Plays the restoring side of a backup proxy from a queue of prepared objects. A restore request
 * arrives through a proxy handler, is decoded and recorded, and takes the front object from the
 * queue; a thread started for that request then sends the answer on the control connection and the
 * object's header, metadata, data and end mark on a stream connection. The mutex guards the queue,
 * the requests, the threads and the sent count, and one condition variable announces changes to
 * them as well as interrupts. The handlers reach the script through a shared gate, which the
 * destructor empties before it joins the threads.
 */
#include "peers/TestRestoreScript.h"

#include <chrono>
#include <cstring>

#include "message/COBRestoreMsg.h"
#include "message/ClBadEofMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClMetadataMsg.h"
#include "message/ClProxyFileHeader.h"
#include "message/ClProxyFileHeaderSerializer.h"

namespace ywpeer {

namespace {

// Reads the fields of a received restore request from its body, byte by byte.
struct BodyReader {
    const std::vector<unsigned char>& bytes;
    size_t at;
    bool ok;

    // Reads a big-endian number: the bytes 00 00 03 E8 with width 4 give 1000. When fewer bytes
    // are left than asked for, it clears ok, returns 0 and leaves the position where it was.
    uint64_t number(int width)
    {
        uint64_t value = 0;
        if (at + static_cast<size_t>(width) > bytes.size()) {
            ok = false;
            return 0;
        }
        for (int i = 0; i < width; ++i)
            value = (value << 8) | bytes[at++];
        return value;
    }
    // Reads up to a zero byte and steps over it, so the next field starts right behind. If the
    // body ends before a zero byte, ok is cleared and the characters found so far are returned.
    std::string text()
    {
        std::string value;
        while (at < bytes.size() && bytes[at] != 0)
            value += static_cast<char>(bytes[at++]);
        if (at >= bytes.size())
            ok = false;
        else
            ++at;
        return value;
    }
};

} // namespace

TestRestoreScript::TestRestoreScript(TestProxy& proxy)
    : m_proxy(proxy), m_sent(0), m_interrupts(0), m_stopping(false), m_gate(std::make_shared<HandlerGate>())
{
    m_gate->script = this;
    // The handlers capture this shared pointer by value, so the gate and its lock outlive the
    // script for as long as the proxy holds a copy of a handler.
    std::shared_ptr<HandlerGate> gate = m_gate;
    m_proxy.setHandler(CL_MSG_OB_RESTORE, [gate](TestProxy&, int connection, const ReceivedMessage& message) {
        std::lock_guard<std::mutex> hold(gate->lock);
        // With the script gone the request still counts as answered, so the proxy adds no usual
        // answer of its own.
        return gate->script == nullptr || gate->script->onRequest(connection, message);
    });
    m_proxy.setHandler(CL_MSG_RESTORE_ACK, [gate](TestProxy&, int, const ReceivedMessage&) {
        std::lock_guard<std::mutex> hold(gate->lock);
        if (TestRestoreScript* self = gate->script) {
            {
                // The counter is atomic, yet it is raised under m_lock: otherwise the change could
                // fall between a waiter's check in sendContent and its sleep, and the notification
                // would be lost.
                std::lock_guard<std::mutex> guard(self->m_lock);
                self->m_interrupts.fetch_add(1);
            }
            self->m_changed.notify_all();
        }
        return true;
    });
}

TestRestoreScript::~TestRestoreScript()
{
    m_stopping = true;
    m_changed.notify_all();
    m_proxy.setHandler(CL_MSG_OB_RESTORE, TestProxy::Handler());
    m_proxy.setHandler(CL_MSG_RESTORE_ACK, TestProxy::Handler());
    {
        // Taking the gate's lock waits for a handler call in progress. After the pointer is
        // cleared no request can start another thread, so the list taken below is complete.
        std::lock_guard<std::mutex> hold(m_gate->lock);
        m_gate->script = nullptr;
    }
    // The threads are joined without m_lock, because each takes it at its end to raise m_sent.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        threads.swap(m_threads);
    }
    for (std::thread& t : threads)
        t.join();
}

void TestRestoreScript::add(const RestoreObject& object)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_script.push_back(object);
}

std::vector<TestRestoreScript::Request> TestRestoreScript::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

// m_sent grows by one when a request's thread is through, whether it sent content, only refused or
// had a send fail.
bool TestRestoreScript::waitSent(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_sent >= count; });
}

// Searches from the end of the proxy's list, so the last matching connection wins; closed and
// unidentified ones are passed over.
int TestRestoreScript::newestStream() const
{
    const std::vector<ConnectionRecord> records = m_proxy.connections();
    for (size_t i = records.size(); i > 0; --i) {
        const ConnectionRecord& record = records[i - 1];
        if (record.kind == ConnectionKind::Stream && record.identified && !record.closed)
            return record.index;
    }
    return -1;
}

std::vector<char> TestRestoreScript::headerBlob(const RestoreObject& object)
{
    ClProxyFileHeader header;
    header.fileName = object.headerName;
    header.mode = object.mode;
    header.uid = object.uid;
    header.gid = object.gid;
    header.size = object.size;
    header.ctime = object.ctime;
    header.mtime = object.mtime;
    header.atime = object.atime;
    header.extra1 = object.extra1;
    header.extra2 = object.extra2;
    ClProxyFileHeaderSerializer serializer;
    serializer.setHeader(header);
    std::vector<char> blob(object.guid.begin(), object.guid.end());
    blob.push_back('\0');
    // The header starts right behind the identifier's zero byte: a 36-character identifier puts it
    // at offset 37. The blob is first grown to the size the serializer asks for, then cut to what
    // it used.
    const size_t at = blob.size();
    blob.resize(at + serializer.getBufSize());
    uint32_t used = 0;
    serializer.serialize(blob.data() + at, static_cast<uint32_t>(blob.size() - at), used);
    blob.resize(at + used);
    return blob;
}

bool TestRestoreScript::sendContent(int connection, const RestoreObject& object)
{
    // Taken before the header goes out, since the client may interrupt as soon as it sees the
    // header; a later reading could already include that interrupt and the wait would miss it.
    const int interruptsBefore = m_interrupts.load();
    std::vector<char> blob = headerBlob(object);
    ClBlobMsg header(CL_MSG_ITEM_HEADER, static_cast<const char*>(blob.data()), static_cast<uint32_t>(blob.size()));
    if (!m_proxy.sendMessage(connection, header))
        return false;

    if (object.stopOnInterrupt) {
        std::unique_lock<std::mutex> guard(m_lock);
        // An interrupt or the script's end gives the bad end mark; running out of time gives the
        // good one. Metadata and data are not sent in this mode.
        const bool interrupted = m_changed.wait_for(guard, std::chrono::milliseconds(object.interruptWaitMs),
                                                    [&] { return m_interrupts.load() > interruptsBefore || m_stopping; });
        guard.unlock();
        if (interrupted) {
            ClBadEofMsg end("interrupted by the client");
            return m_proxy.sendMessage(connection, end);
        }
        ClEmptyMsg end(CL_MSG_GOOD_EOF);
        return m_proxy.sendMessage(connection, end);
    }

    for (const std::pair<uint32_t, std::string>& block : object.metadata) {
        ClMetadataMsg announce(block.first);
        ClBlobMsg piece(CL_MSG_ITEM_DATA, block.second.data(), static_cast<uint32_t>(block.second.size()));
        ClEmptyMsg close(CL_MSG_END_OF_METADATA);
        if (!m_proxy.sendMessage(connection, announce) || !m_proxy.sendMessage(connection, piece) ||
            (object.closeMetadata && !m_proxy.sendMessage(connection, close)))
            return false;
    }
    for (const std::string& piece : object.data) {
        // Sleeps in steps of 10 ms so that a stop is noticed soon; the gap is rounded up, so 25 ms
        // takes three steps, about 30 ms.
        for (int waited = 0; waited < object.pieceGapMs && !m_stopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_stopping)
            return false;
        ClBlobMsg message(CL_MSG_ITEM_DATA, piece.data(), static_cast<uint32_t>(piece.size()));
        if (!m_proxy.sendMessage(connection, message))
            return false;
    }
    if (!object.sendEnd)
        return true;
    if (!object.goodEnd) {
        ClBadEofMsg end("restore failed");
        return m_proxy.sendMessage(connection, end);
    }
    ClEmptyMsg end(CL_MSG_GOOD_EOF);
    return m_proxy.sendMessage(connection, end);
}

bool TestRestoreScript::answer(int connection, const RestoreObject& object, int32_t jobId)
{
    COBRestoreMsg reply(jobId, std::string(), object.guid, 0, 0, object.status, object.statusText);
    return m_proxy.sendMessage(connection, reply);
}

bool TestRestoreScript::onRequest(int connection, const ReceivedMessage& message)
{
    Request request;
    // The message's bytes include its header, so reading starts at offset 16. The fields must be
    // read in wire order, as each read moves the position.
    BodyReader reader{message.bytes, 16, true};
    request.jobId = static_cast<int32_t>(reader.number(4));
    request.path = reader.text();
    request.identifier = reader.text();
    reader.text(); // status text
    request.offset = reader.number(8);
    request.length = reader.number(8);

    RestoreObject object;
    bool scripted = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
        if (!m_script.empty()) {
            object = m_script.front();
            m_script.pop_front();
            scripted = true;
        }
    }
    m_changed.notify_all();
    // A request beyond the scripted objects is refused with status 2 instead of being left without
    // an answer.
    if (!scripted) {
        object.status = 2;
        object.statusText = "No such object";
    }

    // The stream is chosen when the request arrives, not when the content is sent. With no usable
    // stream the index is -1 and only the answer goes out.
    const int stream = object.connection >= 0 ? object.connection : newestStream();
    // A proxy may send an object before it refuses the request for it.
    const bool content = (object.status == 0 || object.contentFirst) && object.sendContent && stream >= 0;
    // The answer and the content travel on different connections; the content goes from a
    // thread of its own so that the proxy keeps reading the stream (interrupts) meanwhile.
    std::lock_guard<std::mutex> guard(m_lock);
    // Everything but this is captured by copy, because the locals end when the handler returns;
    // this stays valid because the destructor joins the thread.
    m_threads.emplace_back([this, connection, stream, object, request, content] {
        if (content && object.contentFirst)
            sendContent(stream, object);
        for (int waited = 0; waited < object.answerDelayMs && !m_stopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answer(connection, object, request.jobId);
        if (content && !object.contentFirst)
            sendContent(stream, object);
        {
            std::lock_guard<std::mutex> inner(m_lock);
            ++m_sent;
        }
        m_changed.notify_all();
    });
    return true;
}

} // namespace ywpeer
