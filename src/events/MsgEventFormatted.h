#pragma once

// A formatted event as the debug log prints it: date and time texts and the message, each
// NUL-terminated within its field.
struct MsgEventFormatted {
    char date[11];
    char time[9];
    char message[4096];
};
