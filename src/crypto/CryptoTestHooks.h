#pragma once
// Test knobs of the crypto framework; never used by the library's own callers.

// Replaces the directory of libywbase.so as the binding's first place to look for the crypto
// library (null restores it), so that a test can plant a library there without touching the
// build tree.
void YwclTestSetOwnDirectory(const char* directory);

// Reads the key settings again now (they are otherwise read once per process), so that a test
// child can run under a value of its own. Callers must hold no reference from before.
void YwcKeySettingsTestReload();

// Points the password keys' machine-wide registry tree ("/etc") elsewhere (null restores it).
void YWPasswordTestSetMachineRoot(const char* root);

// Forgets the cached machine key and form-8 switch, so that the next use reads them again as
// a fresh process would.
void YWPasswordTestForgetKeys();

// The call that closes the descriptor a bucket file is opened with (null restores close), so
// that a test can count the closes of a save.
void YwcBucketTestSetCloseCall(int (*call)(int));
