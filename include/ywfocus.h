#pragma once
/* The instance focus of the process, for C callers. */
#ifdef __cplusplus
extern "C" {
#endif

const char* getFocus(void);
const char* getRemotePellarumFocus(void);
int getProductType(void);
/* Copies the client name into the buffer: at most size - 1 characters and a NUL (nothing for a
   size of 0). Returns 0, or -1 with an empty text when no client name is set. */
int getFocusClientName(char* buffer, int size);
void markAsService(void);

#ifdef __cplusplus
}
#endif
