#pragma once
// What the wrapper keeps for its own tests. Not part of the exported C interface; production
// code never sets them.
#include <ctime>
#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

class CLogWriterInterface;
class CZeError;
class FXSideFileAt;

namespace wrapper_internal {

// Length of one round of the open hand-over while nobody waits for the object (200 ms);
// 0 restores the default.
void SetOpenRoundMs(unsigned int ms);
unsigned int OpenRoundMs();
// Length of one round of a restore close's wait for the stream thread (2000 ms; the close waits
// 20 rounds, an open after it at most 5); 0 restores the default.
void SetCloseRoundMs(unsigned int ms);
unsigned int CloseRoundMs();
// How long the run's start waits for each reply of the session (120 s); 0 restores the default.
void SetReplyTimeoutSeconds(int seconds);
int ReplyTimeoutSeconds();

// Makes the writer that the wrapper's start-up installs (directory, application name; an
// empty directory is the default one). An empty function restores the default writer.
typedef std::function<boost::shared_ptr<CLogWriterInterface>(const std::string&, const std::string&)>
    LogWriterFactory;
void SetLogWriterFactory(LogWriterFactory factory);
boost::shared_ptr<CLogWriterInterface> MakeLogWriter(const std::string& directory, const std::string& appName);

// Where the quit monitor looks for the quit marker; empty restores the fixed name in /tmp.
void SetQuitMarkerPath(const std::string& path);
std::string QuitMarkerPath();

// The wrapper's clock for dated names; 0 restores the system clock.
void SetNow(time_t now);
time_t Now();

// A non-zero code makes the next data send of a file backup fail with it, as a failed call would.
void SetDataSendFault(int code);
int TakeDataSendFault();
// A non-zero code makes the run's next stream end report that failure (the stream still ends).
void SetStreamEndFault(int code);
int TakeStreamEndFault();

// Called by the tree backup between the check of an entry and its open (null: nothing), so that
// a test can change what the name points to in between.
typedef void (*BackupCheckedHook)(const char* path);
void SetBackupCheckedHook(BackupCheckedHook hook);
void BackupChecked(const char* path);

// Called by a browse restore after each object (null: nothing), so that a test can change the
// destination between two objects.
typedef void (*BetweenObjectsHook)();
void SetBetweenObjectsHook(BetweenObjectsHook hook);
void BetweenObjects();
// The named form of a restore's output (the caller's own path, links on the way followed): its
// folder opened and the side file made there, as a restore makes it.
CZeError OpenNamedDestination(const std::string& path, FXSideFileAt& side);

} // namespace wrapper_internal
