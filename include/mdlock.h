#ifndef MDLOCK_H
#define MDLOCK_H
/* Named cross-process locks for outside programs. A NULL or empty name gives a lock private
   to the process. No function lets an error out. */

#ifdef __cplusplus
extern "C" {
#endif

/* NULL when the lock cannot be built. */
void* mdlock_create(const char* name);
/* 1 when taken within the time (0xFFFFFFFF waits without limit), else 0. */
int mdlock_set(void* lock, unsigned int milliseconds);
void mdlock_unset(void* lock);
void mdlock_destroy(void* lock);
/* Text of the last failure, or NULL when there is none. */
const char* mdlock_getlasterror(void* lock);

#ifdef __cplusplus
}

/* Exported under its C++ (decorated) name only: 1 when somebody holds the lock. */
int mdlock_getisset(void* lock);
#endif

#endif
