/*
 * Frees messages at scope end through the addresses of their pointer variables, which must outlive
 * this object.
 */
#include "message/DeleteOnExit.h"

#include "message/ClProxyMsg.h"

DeleteOnExit::DeleteOnExit() {}

DeleteOnExit::~DeleteOnExit()
{
    for (ClProxyMsg** variable : messages) {
        if (*variable != nullptr) {
            delete *variable;
            *variable = nullptr;
        }
    }
}

void DeleteOnExit::add(ClProxyMsg*& message)
{
    messages.push_back(&message);
}
