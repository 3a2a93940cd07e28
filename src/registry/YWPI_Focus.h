#pragma once
#include <atomic>
#include <list>
#include <string>

// Called with the new instance name and the argument given at registration.
typedef void (*YWPI_FocusChangedCB)(const char* focus, void* argument);

// The process-wide instance focus: instance, client name, remote pellarum, product group and
// the prefix of the registry root. Building any object of the class (every EvDebug handle does)
// fills an empty focus from the environment.
//
// The text getters return pointers to immutable texts that stay valid for the whole process; a
// later set publishes a new text instead of rewriting the old one, so a reader on another thread
// never sees half of a name.
class YWPI_Focus {
public:
    YWPI_Focus();
    virtual ~YWPI_Focus();

    static const char* getFocus();
    static const char* getRemotePellarumFocus();
    static const char* getFocusPseudoClientName();
    // With abortWhenUnset and no client name, logs "ERROR: Uninitialized client name" and returns
    // the empty text; the host process goes on.
    static const char* getFocusClientName(bool abortWhenUnset);
    static int getProductType();
    static const char* getRegRoot();

    static void setFocus(const char* name);
    static void setFocusClientName(const char* name);
    static void setFocusPseudoClientName(const char* name);
    static void setRegRoot(const char* prefix);

    static void addFocusChangedCB(YWPI_FocusChangedCB callback, void* argument);
    static void delFocusChangedCB(YWPI_FocusChangedCB callback, void* argument);

    // Finds the product group and switches a root process to it; keeps the name.
    static void joinOrvantaGroup();
    // The product group's name (empty when none); runs joinOrvantaGroup once while unknown.
    static const char* getOrvantaGroup();

    static void doCrashThisProcess(bool breakNow, const char* message);

    // The instances of this machine: sub-keys of Orvanta beginning with "Instance", sorted.
    static std::list<std::string> getFocusList();
    // The words of sIFLIST of the focused instance (of Orvanta itself without a focus).
    static std::list<std::string> getFocusIfList();
    // sHOSTNAME of Orvanta/<instance>/Machines/<client name> (instance: the focus when null or
    // empty); the empty text when it cannot be read or no client name is set.
    static std::string getFocusHostName(const char* instance);
    // The focus host's first IPv4 address in network byte order; 0 when none.
    static unsigned int getFocusHostAddr();
    // "-vm <instance>" and "-cn <client>" pairs of a command line; true when a client name was
    // taken.
    static bool setFocusClientNameFromArgs(int argc, const char* const* argv);
    // Without a focus, the first instance listed; without a client name, the first client.
    static void setToAnyFocusAndClientName();

    static void markAsService();

    // The service mark: 1 after markAsService.
    static std::atomic<int> IsAServer;

private:
    static void initialize();
};

#include "ywfocus.h"
