/*
 * Checks which class each message code produces. ClProxyMsgFactory::createMsg goes by the high
 * class bits first, then by its built-in table, then asks registered functions, and otherwise logs
 * the code and returns null. The Open Backup factory is such a function and is also called
 * directly here. Registration lasts for the whole process, so a test that relies on a code being
 * unknown must run before one that registers a function for it. Created objects belong to the
 * caller.
 */
#include <memory>
#include <typeinfo>

#include "MessageTestSupport.h"
#include "message/COBBrowseMsg.h"
#include "message/COBBrowseReply.h"
#include "message/COBConfigMsg.h"
#include "message/COBJobRepMsg.h"
#include "message/COBJobReqMsg.h"
#include "message/COBPrePipelineDedupeInfoRespMsg.h"
#include "message/COBPrePipelineDedupeQueryMsg.h"
#include "message/COBPrePipelineDedupeResultReqMsg.h"
#include "message/COBPrePipelineDedupeResultRespMsg.h"
#include "message/COBPrePipelinePerfCountersMsg.h"
#include "message/COBRestoreMsg.h"
#include "message/COBSessionInitMsg.h"
#include "message/COBSessionInitMsg2.h"
#include "message/COBStartExtendedNewStreamReqMsg.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/COBStartNewStreamReqMsg.h"
#include "message/COBStopStreamReqMsg.h"
#include "message/CYWOpenBackupServicesMessageFactory.h"
#include "message/ClArgListMsg.h"
#include "message/ClBackupStatsMsg.h"
#include "message/ClBadEofMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClCollectFileMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClFailedFileMsg.h"
#include "message/ClGetProcessStatusMsg.h"
#include "message/ClJobStartMsg.h"
#include "message/ClLaunchCmdDIPMsg.h"
#include "message/ClLaunchCmdMsg.h"
#include "message/ClLaunchCmdResponseMsg.h"
#include "message/ClMetadataMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "message/ClPipelineSignatureMsg.h"
#include "message/ClProcessStatusResponseMsg.h"
#include "message/ClProxyMsgFactory.h"

namespace {

// Lets the tables give codes as plain numbers, including ones the factories must refuse.
ClProxyMsgType code(unsigned value)
{
    return static_cast<ClProxyMsgType>(value);
}

// The type is held by reference because type_info cannot be copied; the referenced objects live
// until the program ends.
struct ClassCase {
    unsigned code;
    const std::type_info& type;
};

// Takes the factory as a function pointer so that both factories go through the same checks. A new
// object must report neither header nor body as initialized, since nothing has been read into it.
void expectClasses(const std::vector<ClassCase>& cases, ClProxyMsg* (*create)(ClProxyMsgType))
{
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
        std::unique_ptr<ClProxyMsg> message(create(code(c.code)));
        // A failure leaves only this helper and skips the rest of its table. Without the check,
        // typeid below would throw on a null pointer.
        ASSERT_NE(nullptr, message);
        // Compares the exact dynamic class, so a subclass of the expected type fails, which a
        // dynamic_cast would accept.
        EXPECT_EQ(c.type, typeid(*message));
        EXPECT_FALSE(message->isMsgBodyInitialized());
        EXPECT_FALSE(message->isMsgHeaderInitialized());
    }
}

// 0x8000 beats 0x4000, which beats 0x2000: 0xC009 has the upper two and is empty, 0x6000 has the
// lower two and is a blob. The bits also come before the table, since 0x2052 gives an argument
// list although 0x52 alone gives COBConfigMsg.
TEST(FactoryTest, ClassBitsWinInOrder)
{
    expectClasses({{0x8015, typeid(ClEmptyMsg)},
                   {0x804B, typeid(ClEmptyMsg)},
                   {0x8007, typeid(ClEmptyMsg)},
                   {0x8027, typeid(ClEmptyMsg)},
                   {0x8028, typeid(ClEmptyMsg)},
                   {0x8065, typeid(ClEmptyMsg)},
                   {0xC009, typeid(ClEmptyMsg)},
                   {0x4009, typeid(ClBlobMsg)},
                   {0x4029, typeid(ClBlobMsg)},
                   {0x6000, typeid(ClBlobMsg)},
                   {0x2001, typeid(ClArgListMsg)},
                   {0x2052, typeid(ClArgListMsg)}},
                  &ClProxyMsgFactory::createMsg);
    // The type stays 0 until a buffer is read into the object.
    std::unique_ptr<ClProxyMsg> message(ClProxyMsgFactory::createMsg(CL_MSG_SERVICE_CHECK));
    EXPECT_EQ(CL_MSG_NONE, message->getMsgHeader().type);
}

TEST(FactoryTest, BuiltInTable)
{
    expectClasses({{0x01, typeid(ClJobStartMsg)},
                   {0x02, typeid(ClLaunchCmdMsg)},
                   {0x03, typeid(ClLaunchCmdResponseMsg)},
                   {0x04, typeid(ClGetProcessStatusMsg)},
                   {0x05, typeid(ClProcessStatusResponseMsg)},
                   {0x08, typeid(ClCollectFileMsg)},
                   {0x0C, typeid(ClBadEofMsg)},
                   {0x0E, typeid(ClBackupStatsMsg)},
                   {0x0F, typeid(ClFailedFileMsg)},
                   {0x1E, typeid(ClMetadataMsg)},
                   {0x4A, typeid(COBPrePipelinePerfCountersMsg)},
                   {0x4C, typeid(COBPrePipelineDedupeInfoRespMsg)},
                   {0x4D, typeid(COBPrePipelineDedupeQueryMsg)},
                   {0x4E, typeid(COBPrePipelineDedupeResultReqMsg)},
                   {0x4F, typeid(COBPrePipelineDedupeResultRespMsg)},
                   {0x50, typeid(ClPipelineSignatureMsg)},
                   {0x51, typeid(ClPipelineBlobMsg)},
                   {0x52, typeid(COBConfigMsg)},
                   {0x53, typeid(ClLaunchCmdDIPMsg)}},
                  &ClProxyMsgFactory::createMsg);
}

TEST(FactoryTest, UnknownCodesGiveTheTextAndNull)
{
    // 0x1FFF sits just below the lowest class bit. 0x71 is unknown only until countingFactory is
    // registered, so this test has to run before RegisteredFunctionIsAskedOnce in the same
    // process.
    for (unsigned value : {0x00u, 0x06u, 0x1Fu, 0x71u, 0x1FFFu}) {
        SCOPED_TRACE(value);
        LogCapture log;
        EXPECT_EQ(nullptr, ClProxyMsgFactory::createMsg(code(value)));
        char text[64];
        snprintf(text, sizeof text, "Invalid message, msgType=0x%x", value);
        EXPECT_TRUE(log->has(text));
        EXPECT_EQ(-1, log->lines.at(0).level);
    }
}

// Both conditions are needed: level 7 is one short, and level 9 does not make up for the missing
// mask bit.
TEST(FactoryTest, CreatedLineOnlyWithMaskBit4AndLevel8)
{
    {
        LogCapture log(8, 0x4);
        delete ClProxyMsgFactory::createMsg(CL_MSG_BAD_EOF);
        EXPECT_TRUE(log->has("Created message, msgType=0xc"));
    }
    {
        LogCapture log(7, 0x4);
        delete ClProxyMsgFactory::createMsg(CL_MSG_BAD_EOF);
        EXPECT_TRUE(log->lines.empty());
    }
    {
        LogCapture log(9, 0x8);
        delete ClProxyMsgFactory::createMsg(CL_MSG_BAD_EOF);
        EXPECT_TRUE(log->lines.empty());
    }
}

// Lives at namespace scope because a factory is registered as a plain function pointer and cannot
// carry state of its own.
int g_asked = 0;
// Null tells createMsg that this function does not handle the code.
ClProxyMsg* countingFactory(ClProxyMsgType type)
{
    ++g_asked;
    return type == code(0x71) ? new ClBadEofMsg("counted") : nullptr;
}

// The second registration must have no effect. Only a refused code can show that: for 0x7F a
// doubled entry would be asked twice, while for 0x71 the first entry would already answer.
TEST(FactoryTest, RegisteredFunctionIsAskedOnce)
{
    ClProxyMsgFactory::registerMsgFactoryFunc(&countingFactory);
    ClProxyMsgFactory::registerMsgFactoryFunc(&countingFactory);
    g_asked = 0;
    LogCapture log;
    EXPECT_EQ(nullptr, ClProxyMsgFactory::createMsg(code(0x7F)));
    EXPECT_EQ(1, g_asked);
    std::unique_ptr<ClProxyMsg> made(ClProxyMsgFactory::createMsg(code(0x71)));
    EXPECT_EQ(2, g_asked);
    EXPECT_EQ(typeid(ClBadEofMsg), typeid(*made));
    // Codes of the table and class bits never reach a registered function.
    delete ClProxyMsgFactory::createMsg(CL_MSG_BAD_EOF);
    delete ClProxyMsgFactory::createMsg(CL_MSG_SERVICE_CHECK);
    EXPECT_EQ(2, g_asked);
}

// The registration is process-wide, so the order of these steps runs in a child process.
TEST(FactoryDeathTest, OpenBackupCodesNeedTheRegistration)
{
    // The parent sees only the exit code, so the checks are gathered in one flag. Code 0x20 must
    // fail before the registration and work after it, while the config message comes from the
    // built-in table and needs none. GoogleTest runs suites named with the DeathTest ending ahead
    // of the others, so the child starts without the registrations made in this document's other
    // tests.
    EXPECT_EXIT(
        {
            bool ok = true;
            {
                LogCapture log;
                ok = ok && ClProxyMsgFactory::createMsg(CL_MSG_OB_SESSION_INIT) == nullptr;
                ok = ok && log->has("Invalid message, msgType=0x20");
            }
            std::unique_ptr<ClProxyMsg> config(ClProxyMsgFactory::createMsg(CL_MSG_OB_CONFIG));
            ok = ok && dynamic_cast<COBConfigMsg*>(config.get()) != nullptr;
            ClProxyMsgFactory::registerMsgFactoryFunc(&CYWOpenBackupServicesMessageFactory);
            std::unique_ptr<ClProxyMsg> session(ClProxyMsgFactory::createMsg(CL_MSG_OB_SESSION_INIT));
            ok = ok && session && typeid(*session) == typeid(COBSessionInitMsg);
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Calls the factory directly, so no registration is needed. Many of the refused codes are
// neighbours of accepted ones; 0x51 is refused here although the built-in table knows it.
TEST(OpenBackupFactoryTest, CodesAndNulls)
{
    expectClasses({{0x20, typeid(COBSessionInitMsg)},
                   {0x21, typeid(COBJobReqMsg)},
                   {0x22, typeid(COBJobReqMsg)},
                   {0x23, typeid(COBJobRepMsg)},
                   {0x24, typeid(COBStartNewStreamReqMsg)},
                   {0x25, typeid(COBStartNewStreamRepMsg)},
                   {0x26, typeid(COBStopStreamReqMsg)},
                   {0x2A, typeid(COBRestoreMsg)},
                   {0x45, typeid(COBSessionInitMsg2)},
                   {0x46, typeid(COBBrowseMsg)},
                   {0x47, typeid(COBBrowseReply)},
                   {0x52, typeid(COBConfigMsg)},
                   {0x62, typeid(COBStartExtendedNewStreamReqMsg)}},
                  &CYWOpenBackupServicesMessageFactory);
    LogCapture log;
    for (unsigned value : {0x00u, 0x1Fu, 0x27u, 0x44u, 0x48u, 0x51u, 0x61u, 0x63u, 0x8015u, 0xFFFFu})
        EXPECT_EQ(nullptr, CYWOpenBackupServicesMessageFactory(code(value))) << value;
    // A refusal is silent here; the line about an invalid message is left to createMsg.
    EXPECT_TRUE(log->lines.empty());
}

TEST(OpenBackupFactoryTest, JobRequestTakesItsTypeFromTheWire)
{
    for (unsigned value : {0x21u, 0x22u}) {
        COBJobReqMsg sent(code(value), 5, 0, "x", 1, 2);
        Bytes wire = wireOf(sent);
        // The factory object is made for 0x21; the wire decides.
        std::unique_ptr<ClProxyMsg> received(CYWOpenBackupServicesMessageFactory(CL_MSG_OB_START_JOB));
        ASSERT_EQ(0, received->deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size())));
        // 0x21 and 0x22 share one class, so the second case fails if the object keeps the code it
        // was created for.
        EXPECT_EQ(code(value), received->getMsgType());
        EXPECT_EQ(5, dynamic_cast<COBJobReqMsg&>(*received).getJobID());
    }
}

} // namespace
