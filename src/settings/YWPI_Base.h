#pragma once
#include <string>

#include "settings/YWPI_EventManager.h"

class EvDebug;

// Product-wide settings of section "Base": the product's directories, version and platform type.
// Every text getter reads once and returns null when its value cannot be read.
class YWPI_Base : public YWPI_EventManager {
public:
    YWPI_Base();
    explicit YWPI_Base(EvDebug* debug);
    ~YWPI_Base();

    const char* getHomeDirectory();
    const char* getOrvantaDirectory();
    bool getOrvantaDirectory(char* buffer, unsigned long size);
    const char* getOrvantaDBPath();
    // dORVANTATEMPDIR (dTEMP for product type 2).
    const char* getOrvantaTempDirectory();
    void getOrvantaTempDirectory(char* buffer, unsigned long size);
    const char* getJobControlDirectory();
    const char* getVersion();
    // The digits of the version up to its first "(": "11.0.0(SP7)" gives 1100; -1 without a
    // version text (or one whose digits do not fit).
    unsigned long getVersionNumber();
    // The Orvanta directory followed by "/PF"; null when that directory cannot be read.
    const char* getPassPhraseDirectory();
    bool getPassPhraseDirectory(char* buffer, unsigned long size);
    unsigned long getMaxCountSessionPoolToJM();
    unsigned long getMaxCountSessionPoolToAppMan();
    unsigned long getArchiveTimeoutMinutes();
    bool setArchiveTimeoutMinutes(unsigned long minutes);

    // The machine's roles (YWPlatformInfo::getYWPlatformType), kept once known; a machine whose
    // type reads as 0 is read again on every call.
    unsigned long long getPlatformType();
    // True when the type is known and holds every bit of mask.
    bool isPlatformType(unsigned long mask);
    bool isPlatformTypeCS() { return isPlatformType(1); }
    bool isPlatformTypeMA() { return isPlatformType(2); }
    bool isPlatformTypeCC() { return isPlatformType(4); }
    bool isPlatformTypeCSMA() { return isPlatformType(3); }
    bool isPlatformTypeCSCC() { return isPlatformType(5); }
    bool isPlatformTypeMACC() { return isPlatformType(6); }
    bool isPlatformTypeCSMACC() { return isPlatformType(7); }

protected:
    // The machine's roles as a bit mask; 0 until read.
    unsigned long long m_ullPlatformType;

private:
    void initialize();

    std::string m_sHomeDirectory;
    std::string m_sVersion;
    std::string m_sOrvantaDirectory;
    std::string m_sTempDirectory;
    std::string m_sJobControlDirectory;
    std::string m_sOrvantaDBPath;
    std::string m_sPassPhraseDirectory;
};
