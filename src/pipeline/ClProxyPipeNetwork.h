#pragma once
#include "pipeline/iCLProxyPipeModule.h"

// The last module of a pre-pipeline: writes each message through the connection.
class ClProxyPipeNetwork : public iCLProxyPipeModule {
public:
    ClProxyPipeNetwork(iClProxyPipeCallback* callback, iCLProxyPipeModule* next);
    ~ClProxyPipeNetwork() override;

    CZeError ProcessMessage(ClProxyMsg* proxyMsg) override;
};
