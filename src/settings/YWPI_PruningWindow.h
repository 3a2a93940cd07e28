#pragma once

// Whether one operation window of a pruning schedule covers a moment, given as seconds since
// 1970 and the local weekday (0 Sunday), hour and minute of that moment. A window is
// "daysOfWeek=..,startDate=..,endDate=..,startTime=..,endTime=.." (tokens by position, empty
// tokens skipped, anything after the fifth ignored); the dates are 32-bit seconds since 1970
// (0: no bound, the end date's following day still covered), the times seconds after local
// midnight, compared with the moment's time of day without its seconds, both bounds inclusive.
enum YWPI_WindowVerdict {
    YWPI_WINDOW_COVERS,
    YWPI_WINDOW_DOES_NOT_COVER,
    // A token, reached before the window failed, that lacks its name or ends right after it.
    YWPI_WINDOW_MALFORMED,
};

YWPI_WindowVerdict YWPI_EvaluateOperationWindow(const char* window, long long now, int weekday, int hour,
                                                int minute);
