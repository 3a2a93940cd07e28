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

/* The focus host's first IPv4 address in network byte order; 0 when none. */
unsigned int getFocusHostAddr(void);
/* Copies the focus host name: at most size - 1 characters and a NUL (nothing for a size of 0);
   the empty text when it is not known. */
void getFocusHostName(char* buffer, int size);
/* The focus's interface names joined by single spaces, built on the first call and kept for the
   life of the process. */
const char* getFocusIfList(void);
/* True when the product temporary directory holds the file "use_orvanta_group". */
int isOrvantaGroupConfigured(void);

#ifdef __cplusplus
}
#endif
