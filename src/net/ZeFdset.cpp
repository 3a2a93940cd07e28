/*
 * Wraps a ywfdset_t with ownership, so that a descriptor set can be copied and released like a
 * value. m_bAllocated tells whether m_set holds storage: the methods that work on the set call
 * init() first when it is false, and the destructor frees only when it is true. The results of the
 * ywfdset routines are turned into CZeError values by init(), set() and clr(). The size limit is
 * shared by the whole process and read at allocation, so maxsock_set() affects a set only from its
 * next init().
 */
#include "net/ZeFdset.h"

#include "core/FXErrorUtil.h"

#define ZE_FDSET_LOCATION FXCodeLocation("ZeFdset", __PRETTY_FUNCTION__, __LINE__)

ZeFdset::ZeFdset() : m_bAllocated(false)
{
    m_set.fds = nullptr;
    m_set.setsize = 0;
    m_set.maxsize = 0;
    m_set.maxfd = -1;
}

// Delegates to the default constructor because copyFrom reads m_bAllocated and m_set before it
// fills them.
ZeFdset::ZeFdset(const ZeFdset& other) : ZeFdset() { copyFrom(other); }

ZeFdset& ZeFdset::operator=(const ZeFdset& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

ZeFdset::~ZeFdset()
{
    if (m_bAllocated)
        ywfdset_free(&m_set);
}

void ZeFdset::copyFrom(const ZeFdset& other)
{
    // Storage that is large enough is reused; if that copy fails, the code below starts afresh.
    if (m_bAllocated && other.m_bAllocated && m_set.setsize >= other.m_set.setsize &&
        ywfdset_copy_fdset(&m_set, &other.m_set) == 0)
        return;
    if (m_bAllocated) {
        ywfdset_free(&m_set);
        m_bAllocated = false;
    }
    // Copying a set without storage leaves this one without storage too.
    if (!other.m_bAllocated || other.m_set.fds == nullptr)
        return;
    // Sized to the source, so a copy of a set of 8192 never grows beyond it.
    if (ywfdset_alloc(static_cast<int>(other.m_set.setsize), &m_set) != 0)
        return;
    m_bAllocated = true;
    if (ywfdset_copy_fdset(&m_set, &other.m_set) != 0) {
        // A half-made copy is not kept: the object returns to the unallocated state.
        ywfdset_free(&m_set);
        m_bAllocated = false;
    }
}

void ZeFdset::maxsock_set(int count) { ywfdset_maxsock_set(count); }

int ZeFdset::maxsock_get() { return ywfdset_maxsock_get(); }

CZeError ZeFdset::init()
{
    // Descriptors set earlier are dropped with the old storage.
    if (m_bAllocated) {
        ywfdset_free(&m_set);
        m_bAllocated = false;
    }
    if (ywfdset_alloc(ywfdset_maxsock_get(), &m_set) != 0)
        return FXErrorUtil::ErrorWin32(ZE_FDSET_LOCATION, 14, "Error allocating fdset");
    m_bAllocated = true;
    return CZeError::Success();
}

void ZeFdset::zero()
{
    if (!m_bAllocated)
        init();
    ywfdset_zero(&m_set);
}

CZeError ZeFdset::set(YWSOCKET fd)
{
    if (!m_bAllocated) {
        CZeError err = init();
        if (err.IsError())
            return err.Push(ZE_FDSET_LOCATION);
    }
    switch (ywfdset_set(fd, &m_set)) {
    case 0:
        return CZeError::Success();
    case -2:
        return FXErrorUtil::ErrorWin32(ZE_FDSET_LOCATION, 774, "Bad fdset pointer passed to 'set' routine");
    default:
        return FXErrorUtil::ErrorWin32(ZE_FDSET_LOCATION, 774, "Specified fd set is already full; Set size of %u",
                                       m_set.setsize);
    }
}

CZeError ZeFdset::clr(YWSOCKET fd)
{
    if (!m_bAllocated) {
        CZeError err = init();
        if (err.IsError())
            return err.Push(ZE_FDSET_LOCATION);
    }
    switch (ywfdset_clr(fd, &m_set)) {
    case 0:
        return CZeError::Success();
    case -2:
        return FXErrorUtil::ErrorWin32(ZE_FDSET_LOCATION, 774, "Bad fdset pointer passed to 'clr' routine");
    default:
        return FXErrorUtil::ErrorWin32(ZE_FDSET_LOCATION, 774,
                                       "Specified fd is out of bounds of this fd set; Set size of %u",
                                       m_set.setsize);
    }
}

int ZeFdset::is_set(YWSOCKET fd)
{
    if (!m_bAllocated)
        init();
    return ywfdset_isset(fd, &m_set);
}

// Ask for the pointer again after init() or an assignment, since both can free the storage.
fd_set* ZeFdset::get_fdsetp()
{
    if (!m_bAllocated)
        init();
    return ywfdset_get_fdsetp(&m_set);
}

int ZeFdset::get_maxfd()
{
    if (!m_bAllocated)
        init();
    return ywfdset_get_maxfd(&m_set);
}
