// Loads like the session library but exports no SendToYWD.
extern "C" int YwSessionWithoutEntryMarker() { return 1; }
