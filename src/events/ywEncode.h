#pragma once
#include <cstdint>

// Event-manager message types, CDR types and element types that this library sends or receives.
enum EvMessageType : unsigned int {
    MsgHeader = 1,
    MsgCDRBegin = 7,
    MsgCDREnd = 8,
    MsgCDRData = 9,
    MsgBackup = 11,
    MsgJobProgress = 33,
    MsgGUIBegin = 46,
    MsgGUIData = 47,
    MsgGUIEnd = 48,
    MsgEvent = 9222,
    MsgCancelQuery = 15936,
    MsgGUMBegin = 100000,
    MsgGUMData = 100001,
    MsgGUMEnd = 100002,
};

enum EvCDRType : unsigned int {
    PercentDoneReturn = 1017,
    ErrorReturn = 1018,
    ResponseReturn = 1024,
    JobIdReturn = 1040,
    ChallengeResponseReturn = 1071,
    ChallengeRequestReturn = 1074,
    UserLoginReturn = 1079,
    NoJobIdReturn = 1094,
    XmlItemReturn = 9001,
};

enum EvElementType : unsigned int {
    RestoreItem = 2001,
    BackupItem = 2005,
    ClientItem = 2009,
    PercentDoneItem = 2036,
    ErrorItem = 2037,
    ResponseItem = 2051,
    EndItem = 2052,
    PredictionItem = 2104,
    PredictionSizeItem = 2105,
    JobIdItem = 2180,
    ChallengeRequestItem = 2399,
    ChallengeItem = 2400,
    UserPasswordItem = 2402,
    UserLoginItem = 2404,
    EventApplicationItem = 2899,
    XmlPieceItem = 9002,
    DatabaseNameItem = 13151,
    DatabaseInfoItem = 13152,
    CompleteCDRItem = 15448,
    IdIdIdElement = 15916,
    MessageTextItem = 15918,
    OldRestoreItem = 22001,
    OldRestoreTextItem = 22002,
};

// Sizes of the fixed parts of a MsgCDRData record and of one element.
enum : unsigned int {
    MsgCDRDataHeaderSize = 16,
    MsgCDRElementHeaderSize = 8,
    MsgBodyMaxSize = 0xF830,
};

// Converts the integer fields of a message body in place: direction 0 host to network, 1 network
// to host. Only the low 24 bits of the type count. False when the body is not acceptable (a frame
// header announcing no body, a data record holding an element its type refuses). Never throws and
// never touches a byte outside [body, body + size).
bool netEncodeDecode(int direction, int type, void* body, int size, bool dump);

// Logs the elements of a MsgCDRData record in host order; `size` bounds the walk.
void decodeMsgCDRData(const void* record, int size);

// Set once a type-7754 body with first word 1 passed the encoder.
bool EvOldSchedulerGui();
