#pragma once
#include <vector>

class ClProxyMsg;

// Deletes the messages that registered pointer variables hold when the scope ends, in
// registration order, and sets the variables to null.
class DeleteOnExit {
public:
    DeleteOnExit();
    ~DeleteOnExit();

    // Registers a variable; it may be null now and be set later in the scope.
    void add(ClProxyMsg*& message);

private:
    DeleteOnExit(const DeleteOnExit&) = delete;
    DeleteOnExit& operator=(const DeleteOnExit&) = delete;

    std::vector<ClProxyMsg**> messages;
};
