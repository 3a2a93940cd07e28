/* The C interface's header as a C program sees it (its static asserts hold here too). */
#include "ywbr.h"

/* Measures the structures as the C compiler lays them out, for comparison with fixed numbers in
   the C++ test. The caller supplies room for at least 4 sizes and 12 offsets, which is not checked
   here. The order of the entries must match the expected list there. */
int ywbr_c_view_of_layouts(size_t* sizes, size_t* offsets)
{
    sizes[0] = sizeof(YWBRHandle_t);
    sizes[1] = sizeof(YWBRParams_t);
    sizes[2] = sizeof(YWBRMetadata_t);
    sizes[3] = sizeof(YWBRBrowseResp_t);
    offsets[0] = offsetof(YWBRHandle_t, errorText);
    offsets[1] = offsetof(YWBRHandle_t, ywGuid);
    offsets[2] = offsetof(YWBRHandle_t, errorCode);
    offsets[3] = offsetof(YWBRHandle_t, dataType);
    offsets[4] = offsetof(YWBRParams_t, mode);
    offsets[5] = offsetof(YWBRParams_t, proxyHost);
    offsets[6] = offsetof(YWBRParams_t, clientName);
    offsets[7] = offsetof(YWBRParams_t, instanceName);
    offsets[8] = offsetof(YWBRBrowseResp_t, objectGuid);
    offsets[9] = offsetof(YWBRBrowseResp_t, ywGuid);
    offsets[10] = offsetof(YWBRBrowseResp_t, type);
    offsets[11] = offsetof(YWBRBrowseResp_t, itemValue);
    return 0;
}
