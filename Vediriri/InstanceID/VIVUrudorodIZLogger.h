#pragma once
// The instance-ID library's logger: every line goes to VEDLogBasic with the service tag
// "[Vediriri/InstanceID]" and the message code printed as "I-IID%06ld". Whether a line
// is written at its level is the core logger's decision. Stateless; one shared instance,
// callable from any thread:
//
//   VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeKeychain000,
//                                              "Info is not found in Keychain. OSStatus: %d. Keychain query: %@",
//                                              status, query);
//
// The function name is the caller's, for readers of the code; it is not printed.
//
// Message codes come in blocks of a thousand by component; each log site has its own.

#include <memory>
#include <string>
#include <string_view>

#include "Vediriri/Core/VEDCodedLogger.h"

inline constexpr const char kVIVUrudorodIZLoggerService[] = "[Vediriri/InstanceID]";
// What a log line shows in place of a secret (a token, a credential).
inline constexpr const char kVIVUrudorodIZRedacted[] = "<redacted>";

enum VIVUrudorodIZMessageCode : long {
    // Facade configuration.
    kVIVUrudorodIZMessageCodeVediriri000 = 1000,
    kVIVUrudorodIZMessageCodeVediriri002 = 1002,
    // Identity reset requested by the server; APNs token notification without data.
    kVIVUrudorodIZMessageCodeInternal001 = 2001,
    kVIVUrudorodIZMessageCodeInternal002 = 2002,
    // Facade and default token.
    kVIVUrudorodIZMessageCodeInstanceID000 = 3000,
    kVIVUrudorodIZMessageCodeInstanceID001 = 3001,
    kVIVUrudorodIZMessageCodeInstanceID002 = 3002,
    kVIVUrudorodIZMessageCodeInstanceID003 = 3003,
    kVIVUrudorodIZMessageCodeInstanceID004 = 3004,
    kVIVUrudorodIZMessageCodeInstanceID007 = 3007,
    kVIVUrudorodIZMessageCodeInstanceID008 = 3008,
    kVIVUrudorodIZMessageCodeInstanceID009 = 3009,
    kVIVUrudorodIZMessageCodeInstanceID010 = 3010,
    kVIVUrudorodIZMessageCodeInstanceID011 = 3011,
    kVIVUrudorodIZMessageCodeInstanceID012 = 3012,
    kVIVUrudorodIZMessageCodeInstanceID013 = 3013,
    kVIVUrudorodIZMessageCodeInstanceID014 = 3014,
    kVIVUrudorodIZMessageCodeInstanceID015 = 3015,
    kVIVUrudorodIZMessageCodeInstanceID016 = 3016,
    // Check-in scheduling.
    kVIVUrudorodIZMessageCodeAuthService000 = 5000,
    kVIVUrudorodIZMessageCodeAuthService001 = 5001,
    kVIVUrudorodIZMessageCodeAuthService002 = 5002,
    kVIVUrudorodIZMessageCodeAuthService003 = 5003,
    kVIVUrudorodIZMessageCodeAuthService004 = 5004,
    // Backup-excluded plists.
    kVIVUrudorodIZMessageCodeBackupExcludedPlist000 = 6000,
    kVIVUrudorodIZMessageCodeBackupExcludedPlist001 = 6001,
    kVIVUrudorodIZMessageCodeBackupExcludedPlist002 = 6002,
    kVIVUrudorodIZMessageCodeBackupExcludedPlist003 = 6003,
    // Check-in service.
    kVIVUrudorodIZMessageCodeService000 = 7000,
    kVIVUrudorodIZMessageCodeService001 = 7001,
    kVIVUrudorodIZMessageCodeService002 = 7002,
    kVIVUrudorodIZMessageCodeService003 = 7003,
    kVIVUrudorodIZMessageCodeService004 = 7004,
    kVIVUrudorodIZMessageCodeService005 = 7005,
    kVIVUrudorodIZMessageCodeService006 = 7006,
    kVIVUrudorodIZMessageCodeService007 = 7007,
    kVIVUrudorodIZMessageCodeService008 = 7008,
    // Check-in store.
    kVIVUrudorodIZMessageCodeCheckinStore000 = 8000,
    kVIVUrudorodIZMessageCodeCheckinStore001 = 8001,
    kVIVUrudorodIZMessageCodeCheckinStore003 = 8003,
    kVIVUrudorodIZMessageCodeCheckinStore009 = 8009,
    kVIVUrudorodIZMessageCodeCheckinStore010 = 8010,
    // Key lookup, migration and instance-ID derivation.
    kVIVUrudorodIZMessageCodeKeyPair000 = 9000,
    kVIVUrudorodIZMessageCodeKeyPair002 = 9002,
    kVIVUrudorodIZMessageCodeKeyPair004 = 9004,
    kVIVUrudorodIZMessageCodeKeyPair006 = 9006,
    // Key-pair store.
    kVIVUrudorodIZMessageCodeKeyPairStore000 = 10000,
    kVIVUrudorodIZMessageCodeKeyPairStore001 = 10001,
    kVIVUrudorodIZMessageCodeKeyPairStore002 = 10002,
    kVIVUrudorodIZMessageCodeKeyPairStore003 = 10003,
    kVIVUrudorodIZMessageCodeKeyPairStore004 = 10004,
    kVIVUrudorodIZMessageCodeKeyPairStore006 = 10006,
    kVIVUrudorodIZMessageCodeKeyPairStore007 = 10007,
    kVIVUrudorodIZMessageCodeKeyPairStore008 = 10008,
    kVIVUrudorodIZMessageCodeKeyPairStore009 = 10009,
    // Library store and reinstall handling.
    kVIVUrudorodIZMessageCodeStore000 = 13000,
    kVIVUrudorodIZMessageCodeStore001 = 13001,
    kVIVUrudorodIZMessageCodeStore002 = 13002,
    kVIVUrudorodIZMessageCodeStore003 = 13003,
    kVIVUrudorodIZMessageCodeStore006 = 13006,
    kVIVUrudorodIZMessageCodeStore009 = 13009,
    kVIVUrudorodIZMessageCodeStore012 = 13012,
    // Token manager and token freshness.
    kVIVUrudorodIZMessageCodeTokenManager000 = 14000,
    kVIVUrudorodIZMessageCodeTokenManager001 = 14001,
    kVIVUrudorodIZMessageCodeTokenManager004 = 14004,
    kVIVUrudorodIZMessageCodeTokenManager006 = 14006,
    kVIVUrudorodIZMessageCodeTokenManager007 = 14007,
    kVIVUrudorodIZMessageCodeTokenManager011 = 14011,
    kVIVUrudorodIZMessageCodeTokenManager012 = 14012,
    // Token store.
    kVIVUrudorodIZMessageCodeTokenStore015 = 15015,
    // Bundle-identifier utility.
    kVIVUrudorodIZMessageCodeUtilities000 = 18000,
    // Token fetch and delete operations.
    kVIVUrudorodIZMessageCodeTokenFetchOperation000 = 20000,
    kVIVUrudorodIZMessageCodeTokenFetchOperation001 = 20001,
    kVIVUrudorodIZMessageCodeTokenFetchOperation002 = 20002,
    kVIVUrudorodIZMessageCodeTokenDeleteOperation000 = 21000,
    kVIVUrudorodIZMessageCodeTokenDeleteOperation001 = 21001,
    kVIVUrudorodIZMessageCodeTokenDeleteOperation002 = 21002,
    // Token record decoding and freshness.
    kVIVUrudorodIZMessageCodeTokenInfo000 = 22000,
    kVIVUrudorodIZMessageCodeTokenInfo001 = 22001,
    kVIVUrudorodIZMessageCodeTokenInfo002 = 22002,
    // Keychain access.
    kVIVUrudorodIZMessageCodeKeychain000 = 23000,
    kVIVUrudorodIZMessageCodeKeychain001 = 23001,
    kVIVUrudorodIZMessageCodeKeychain002 = 23002,
    kVIVUrudorodIZMessageCodeKeychain003 = 23003,
    // Web-safe encoding.
    kVIVUrudorodIZMessageCodeStringEncoding000 = 24000,
    kVIVUrudorodIZMessageCodeStringEncoding001 = 24001,
};

class VIVUrudorodIZLogger : public VEDCodedLogger {
public:
    VIVUrudorodIZLogger() : VEDCodedLogger(kVIVUrudorodIZLoggerService, kCodePrefix) {}

    static constexpr char kCodePrefix[] = "I-IID";

    // "I-IID" followed by the code in at least six digits.
    static std::string formatMessageCode(long messageCode) { return VEDFormatMessageCode(kCodePrefix, messageCode); }
};

// The one logger of the process, created on first use.
std::shared_ptr<VIVUrudorodIZLogger> VIVUrudorodIZSharedLogger();
