#include "registry/YWPI_Focus.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "core/YwException.h"
#include "debuglog/EvDebug.h"
#include "registry/YwRegKey.h"
#include "threads/YwCriticalSection.h"

namespace {

const size_t kMaxText = 255;

// Every text the focus ever held, so that a published pointer stays valid for the process.
// Distinct values are few (instances, client names), so nothing is ever dropped.
std::set<std::string>& textPool()
{
    static std::set<std::string>* pool = new std::set<std::string>();
    return *pool;
}

// Guards the pool and the writes of the texts; never destroyed, rebuilt in a forked child.
YwCriticalSectionH& textLock()
{
    static YwCriticalSectionH* lock = new YwCriticalSectionH();
    return *lock;
}

struct TextGuard {
    TextGuard() { textLock().enter(true); }
    ~TextGuard() { textLock().leave(); }
};

const char* const kEmpty = "";

// One focus text: readers load the pointer, writers publish an interned copy under the lock.
struct FocusText {
    std::atomic<const char*> value{kEmpty};

    const char* get() const { return value.load(std::memory_order_acquire); }
    std::string copy() const { return get(); }
    bool empty() const { return *get() == '\0'; }

    // Caller holds the text lock.
    void setLocked(const std::string& text)
    {
        const std::string& kept = *textPool().insert(text.substr(0, kMaxText)).first;
        value.store(kept.c_str(), std::memory_order_release);
    }
    void set(const std::string& text)
    {
        TextGuard guard;
        setLocked(text);
    }
};

FocusText g_focus;
FocusText g_clientName;
FocusText g_pseudoClientName;
FocusText g_remotePellarumFocus;
FocusText g_orvantaGroup;
FocusText g_regRootPath;

std::atomic<bool> g_orvantaGroupInit{false};
// joinOrvantaGroup reads the registry, whose file locks ask for the group again.
thread_local bool t_joining = false;

struct CallbackEntry {
    YWPI_FocusChangedCB function;
    void* argument;
    bool removed;
};

// The callback lock and list; created by the first construction and never destroyed.
YwCriticalSection& callbackLock()
{
    static YwCriticalSection* lock = new YwCriticalSection();
    return *lock;
}

std::list<CallbackEntry>& callbackList()
{
    static std::list<CallbackEntry>* list = new std::list<CallbackEntry>();
    return *list;
}

int cb_walkDepth = 0;

struct CallbackGuard {
    CallbackGuard() { callbackLock().enter(); }
    ~CallbackGuard() { callbackLock().leave(); }
};

void ensureCallbackState()
{
    callbackLock();
    callbackList();
}

bool lookUpGroup(const char* name, gid_t& gid)
{
    struct group entry;
    struct group* result = nullptr;
    std::vector<char> buffer(4096);
    for (;;) {
        int rc = getgrnam_r(name, &entry, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || result == nullptr)
            return false;
        gid = result->gr_gid;
        return true;
    }
}

// The group named by pkginfo lines "ORVANTA_GROUP=..." of the product home directory.
std::string groupFromPkgInfo(const std::string& home)
{
    std::string name;
    std::string path = home + "/pkginfo";
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr)
        return name;
    char line[1024];
    static const char kPrefix[] = "ORVANTA_GROUP=";
    while (fgets(line, sizeof(line), file) != nullptr) {
        if (strncmp(line, kPrefix, sizeof(kPrefix) - 1) != 0)
            continue;
        const char* p = line + sizeof(kPrefix) - 1;
        while (*p == '"')
            ++p;
        // An unquoted value ends at the line's end: the line break and trailing blanks are not
        // part of a group name.
        const char* end = p;
        while (*end != '\0' && *end != '"' && *end != '\n' && *end != '\r')
            ++end;
        while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        name.append(p, end);
    }
    fclose(file);
    return name;
}

// Load time: a process started with ORVANTA_GROUP runs under that group when it may.
struct LoadTimeGroupSwitch {
    LoadTimeGroupSwitch()
    {
        const char* name = secure_getenv("ORVANTA_GROUP");
        gid_t gid;
        if (name != nullptr && *name != '\0' && lookUpGroup(name, gid)) {
            int ignored = setgid(gid);
            (void)ignored;
        }
    }
} g_loadTimeGroupSwitch;

} // namespace

std::atomic<int> YWPI_Focus::IsAServer{0};

YWPI_Focus::YWPI_Focus()
{
    initialize();
}

YWPI_Focus::~YWPI_Focus() {}

void YWPI_Focus::initialize()
{
    ensureCallbackState();
    if (!g_focus.empty())
        return;
    {
        TextGuard guard;
        if (!g_focus.empty())
            return;
        const char* inst = getenv("ORVANTA_INST");
        if (inst != nullptr) {
            if (*inst != '\0')
                g_focus.setLocked(inst);
        } else {
            const char* vm = getenv("ORVANTA_VM");
            if (vm != nullptr && *vm != '\0')
                g_focus.setLocked(vm);
        }
    }
    // Not under the text lock: it reads the registry, whose writers ask for the group while
    // they hold the registry lock.
    joinOrvantaGroup();
    const char* cname = getenv("ORVANTA_CNAME");
    if (cname != nullptr && *cname != '\0')
        g_clientName.set(cname);
}

const char* YWPI_Focus::getFocus()
{
    YWPI_Focus temporary;
    return g_focus.get();
}

const char* YWPI_Focus::getRemotePellarumFocus()
{
    YWPI_Focus temporary;
    return g_remotePellarumFocus.get();
}

const char* YWPI_Focus::getFocusPseudoClientName()
{
    YWPI_Focus temporary;
    return g_pseudoClientName.get();
}

const char* YWPI_Focus::getFocusClientName(bool abortWhenUnset)
{
    YWPI_Focus temporary;
    const char* name = g_clientName.get();
    if (*name == '\0' && abortWhenUnset) {
        EvDebug debug(nullptr);
        debug.Error("getFocusClientName", "ERROR: Uninitialized client name");
    }
    return name;
}

int YWPI_Focus::getProductType()
{
    YWPI_Focus temporary;
    return 1;
}

const char* YWPI_Focus::getRegRoot()
{
    return g_regRootPath.get();
}

void YWPI_Focus::setFocus(const char* name)
{
    YWPI_Focus temporary;
    if (name == nullptr || *name == '\0')
        return;
    std::string instance(name);
    // Callbacks see the focus changes in the order they were made.
    CallbackGuard callbacks;
    {
        TextGuard guard;
        std::string::size_type slash = instance.find('\\');
        if (slash != std::string::npos) {
            std::string remote = instance.substr(slash + 1).substr(0, kMaxText);
            instance.erase(slash);
            if (remote != g_remotePellarumFocus.get())
                g_remotePellarumFocus.setLocked(remote);
        }
        instance = instance.substr(0, kMaxText);
        if (instance == g_focus.get())
            return;
        g_focus.setLocked(instance);
    }
    const char* now = g_focus.get();
    ++cb_walkDepth;
    // Entries appended by a callback are reached too; removed ones are only marked while
    // a walk is under way.
    for (auto it = callbackList().begin(); it != callbackList().end(); ++it) {
        if (!it->removed)
            it->function(now, it->argument);
    }
    if (--cb_walkDepth == 0)
        callbackList().remove_if([](const CallbackEntry& e) { return e.removed; });
}

void YWPI_Focus::setFocusClientName(const char* name)
{
    YWPI_Focus temporary;
    if (name == nullptr || *name == '\0')
        return;
    g_clientName.set(name);
}

void YWPI_Focus::setFocusPseudoClientName(const char* name)
{
    YWPI_Focus temporary;
    if (name == nullptr || *name == '\0')
        return;
    g_pseudoClientName.set(name);
}

void YWPI_Focus::setRegRoot(const char* prefix)
{
    if (prefix == nullptr)
        return;
    std::string text(prefix);
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    TextGuard guard;
    // The prefix is not cut to the length of the other texts.
    const std::string& kept = *textPool().insert(text).first;
    g_regRootPath.value.store(kept.c_str(), std::memory_order_release);
}

void YWPI_Focus::addFocusChangedCB(YWPI_FocusChangedCB callback, void* argument)
{
    YWPI_Focus temporary;
    CallbackGuard guard;
    callbackList().push_back(CallbackEntry{callback, argument, false});
}

void YWPI_Focus::delFocusChangedCB(YWPI_FocusChangedCB callback, void* argument)
{
    YWPI_Focus temporary;
    CallbackGuard guard;
    for (auto it = callbackList().begin(); it != callbackList().end(); ++it) {
        if (!it->removed && it->function == callback && it->argument == argument) {
            if (cb_walkDepth > 0)
                it->removed = true;
            else
                callbackList().erase(it);
            return;
        }
    }
}

void YWPI_Focus::joinOrvantaGroup()
{
    if (!g_orvantaGroup.empty() || t_joining)
        return;
    t_joining = true;
    std::string name;
    const char* env = secure_getenv("ORVANTA_GROUP");
    if (env != nullptr && *env != '\0') {
        name = env;
    } else {
        std::string instance = g_focus.copy();
        if (instance.empty()) {
            t_joining = false;
            return;
        }
        try {
            YwRegKey key(true);
            key.open(("Orvanta/" + instance + "/Base").c_str(), false);
            const char* group = key.getValue("sOrvantaGroup");
            if (group != nullptr) {
                name = group;
            } else {
                const char* home = key.getValue("dBASEHOME");
                if (home != nullptr)
                    name = groupFromPkgInfo(home);
            }
        } catch (const YwException&) {
            // Whatever was found until then is used.
        }
    }
    if (!name.empty()) {
        gid_t gid;
        if (lookUpGroup(name.c_str(), gid) && getuid() == 0 && getgid() != gid) {
            int ignored = setgid(gid);
            (void)ignored;
        }
        TextGuard guard;
        if (g_orvantaGroup.empty())
            g_orvantaGroup.setLocked(name);
    }
    t_joining = false;
}

const char* YWPI_Focus::getOrvantaGroup()
{
    if (!g_orvantaGroup.empty())
        return g_orvantaGroup.get();
    if (g_orvantaGroupInit.load() || t_joining)
        return g_orvantaGroup.get();
    joinOrvantaGroup();
    g_orvantaGroupInit.store(true);
    return g_orvantaGroup.get();
}

void YWPI_Focus::doCrashThisProcess(bool, const char*) {}

void YWPI_Focus::markAsService()
{
    IsAServer.store(1);
}

extern "C" {

const char* getFocus(void)
{
    return YWPI_Focus::getFocus();
}

const char* getRemotePellarumFocus(void)
{
    return YWPI_Focus::getRemotePellarumFocus();
}

int getProductType(void)
{
    return YWPI_Focus::getProductType();
}

int getFocusClientName(char* buffer, int size)
{
    const char* name = YWPI_Focus::getFocusClientName(true);
    if (buffer != nullptr && size > 0) {
        size_t n = strnlen(name, static_cast<size_t>(size) - 1);
        memcpy(buffer, name, n);
        buffer[n] = '\0';
    }
    return *name == '\0' ? -1 : 0;
}

void markAsService(void)
{
    YWPI_Focus::markAsService();
}

} // extern "C"
