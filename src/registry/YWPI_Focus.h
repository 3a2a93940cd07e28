#pragma once
#include <atomic>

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

    static void markAsService();

    // The service mark: 1 after markAsService.
    static std::atomic<int> IsAServer;

private:
    static void initialize();
};

#include "ywfocus.h"
