/*
 * Binds the core's coded logger to this library's service tag and code prefix, and lists the codes
 * its log lines carry. A caller takes the shared logger and calls one of the level methods
 * inherited from VEDCodedLogger with its function name, a code, a format and the arguments. The
 * constructor and formatMessageCode use the same prefix constant, so the code as logged and the
 * code as formatted on its own stay alike.
 */
#pragma once
// The cloud-messaging logger: every log line of the library goes to VEDLogBasic with the
// service tag "[Vediriri/Messaging]" and the message code printed as "I-RAZ%06ld".
// Whether a line is written at its level is the core logger's decision. Stateless; one
// shared instance, made once, callable from any thread:
//
//   VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket010,
//                                            "Version do not match. Received %d, Expecting %d", version, 40);
//
// The function name is the caller's, for readers of the code; it is not printed. Text from
// outside (peers, files, the app) only ever goes in as an argument, never as the format.
//
// Message codes come in blocks of a thousand by component; each code belongs to one text.

#include <memory>
#include <string>
#include <string_view>

#include "Vediriri/Core/VEDCodedLogger.h"

// Inline, so all source files that include this header share one array.
inline constexpr const char kVEDMessagingLoggerService[] = "[Vediriri/Messaging]";

// The underlying type is long, the type formatMessageCode takes, and the enum is unscoped, so a
// code passes without a cast. A value is its block's base plus the three digits ending its name:
// Client007 is 4000 + 7. Each value is written out, so adding or removing an entry does not
// renumber the others. The blocks do not stand in numeric order.
enum VEDMessagingMessageCode : long {
    // The facade's configuration.
    kVEDMessagingMessageCodeVediririMessaging000 = 1000,
    kVEDMessagingMessageCodeVediririMessaging001 = 1001,
    // The facade.
    kVEDMessagingMessageCodeMessaging000 = 2000,
    kVEDMessagingMessageCodeMessaging001 = 2001,
    // Error: a topic to subscribe to normalised to nothing. The completion then gets the invalid
    // topic name error.
    kVEDMessagingMessageCodeMessaging009 = 2009,
    // Warning: a subscription was asked for without a token. It is still handed on.
    kVEDMessagingMessageCodeMessaging010 = 2010,
    // The unsubscribing counterpart of 2009, so the code alone tells which direction had the
    // unusable name.
    kVEDMessagingMessageCodeMessaging011 = 2011,
    // The unsubscribing counterpart of 2010.
    kVEDMessagingMessageCodeMessaging012 = 2012,
    // Info: an upstream message, logged with its ID just before it goes to the data message
    // manager. It marks the attempt, not a delivery.
    kVEDMessagingMessageCodeMessaging013 = 2013,
    kVEDMessagingMessageCodeMessaging014 = 2014,
    kVEDMessagingMessageCodeMessaging015 = 2015,
    // 2016 has no entry, and the explicit values keep that gap from shifting the codes after it.
    kVEDMessagingMessageCodeMessaging017 = 2017,
    kVEDMessagingMessageCodeMessaging018 = 2018,
    // Warning: a direct-channel message came in while the delegate was gone or did not implement
    // the receiving method.
    kVEDMessagingMessageCodeMessaging019 = 2019,
    kVEDMessagingMessageCodeMessaging020 = 2020,
    kVEDMessagingMessageCodeMessaging021 = 2021,
    kVEDMessagingMessageCodeMessaging022 = 2022,
    kVEDMessagingMessageCodeMessaging023 = 2023,
    // Warning: a topic name still carries the deprecated prefix. Used for subscribing and
    // unsubscribing alike; the operation continues.
    kVEDMessagingMessageCodeMessaging024 = 2024,
    kVEDMessagingMessageCodeMessaging025 = 2025,
    // Messaging client.
    kVEDMessagingMessageCodeClient000 = 4000,
    // Four-digit codes are padded with two zeros when printed: 4001 becomes "I-RAZ004001".
    kVEDMessagingMessageCodeClient001 = 4001,
    kVEDMessagingMessageCodeClient002 = 4002,
    kVEDMessagingMessageCodeClient003 = 4003,
    kVEDMessagingMessageCodeClient004 = 4004,
    kVEDMessagingMessageCodeClient005 = 4005,
    kVEDMessagingMessageCodeClient006 = 4006,
    kVEDMessagingMessageCodeClient007 = 4007,
    kVEDMessagingMessageCodeClient008 = 4008,
    kVEDMessagingMessageCodeClient009 = 4009,
    kVEDMessagingMessageCodeClient010 = 4010,
    kVEDMessagingMessageCodeClient011 = 4011,
    // Data message manager.
    kVEDMessagingMessageCodeDataMessageManager000 = 7000,
    // This block stands ahead of the connection's although its numbers are higher; position in the
    // list has no effect on a value.
    kVEDMessagingMessageCodeDataMessageManager001 = 7001,
    kVEDMessagingMessageCodeDataMessageManager002 = 7002,
    kVEDMessagingMessageCodeDataMessageManager003 = 7003,
    kVEDMessagingMessageCodeDataMessageManager004 = 7004,
    kVEDMessagingMessageCodeDataMessageManager005 = 7005,
    kVEDMessagingMessageCodeDataMessageManager006 = 7006,
    kVEDMessagingMessageCodeDataMessageManager007 = 7007,
    kVEDMessagingMessageCodeDataMessageManager008 = 7008,
    kVEDMessagingMessageCodeDataMessageManager009 = 7009,
    kVEDMessagingMessageCodeDataMessageManager010 = 7010,
    kVEDMessagingMessageCodeDataMessageManager011 = 7011,
    kVEDMessagingMessageCodeDataMessageManager012 = 7012,
    // Persistent connection.
    kVEDMessagingMessageCodeConnection000 = 5000,
    kVEDMessagingMessageCodeConnection001 = 5001,
    kVEDMessagingMessageCodeConnection002 = 5002,
    kVEDMessagingMessageCodeConnection003 = 5003,
    kVEDMessagingMessageCodeConnection004 = 5004,
    kVEDMessagingMessageCodeConnection005 = 5005,
    kVEDMessagingMessageCodeConnection006 = 5006,
    kVEDMessagingMessageCodeConnection007 = 5007,
    kVEDMessagingMessageCodeConnection008 = 5008,
    kVEDMessagingMessageCodeConnection009 = 5009,
    kVEDMessagingMessageCodeConnection010 = 5010,
    kVEDMessagingMessageCodeConnection011 = 5011,
    kVEDMessagingMessageCodeConnection012 = 5012,
    kVEDMessagingMessageCodeConnection013 = 5013,
    kVEDMessagingMessageCodeConnection014 = 5014,
    kVEDMessagingMessageCodeConnection015 = 5015,
    kVEDMessagingMessageCodeConnection016 = 5016,
    kVEDMessagingMessageCodeConnection017 = 5017,
    kVEDMessagingMessageCodeConnection018 = 5018,
    kVEDMessagingMessageCodeConnection019 = 5019,
    kVEDMessagingMessageCodeConnection020 = 5020,
    kVEDMessagingMessageCodeConnection021 = 5021,
    kVEDMessagingMessageCodeConnection022 = 5022,
    kVEDMessagingMessageCodeConnection023 = 5023,
    kVEDMessagingMessageCodeConnection024 = 5024,
    // The client's check-in credentials.
    kVEDMessagingMessageCodeRegistrar000 = 11000,
    // The app-delegate and notification-centre proxy.
    kVEDMessagingMessageCodeRemoteNotificationsProxy000 = 12000,
    // Five-digit codes get a single zero in front: 12001 prints as "I-RAZ012001".
    kVEDMessagingMessageCodeRemoteNotificationsProxy001 = 12001,
    kVEDMessagingMessageCodeRemoteNotificationsProxy002 = 12002,
    kVEDMessagingMessageCodeRemoteNotificationsProxy003 = 12003,
    // Reliable message store.
    kVEDMessagingMessageCodeRmq2PersistentStore000 = 13000,
    kVEDMessagingMessageCodeRmq2PersistentStore001 = 13001,
    kVEDMessagingMessageCodeRmq2PersistentStore002 = 13002,
    kVEDMessagingMessageCodeRmq2PersistentStore003 = 13003,
    kVEDMessagingMessageCodeRmq2PersistentStore004 = 13004,
    kVEDMessagingMessageCodeRmq2PersistentStore005 = 13005,
    kVEDMessagingMessageCodeRmq2PersistentStore006 = 13006,
    kVEDMessagingMessageCodeRmq2PersistentStore007 = 13007,
    kVEDMessagingMessageCodeRmq2PersistentStore008 = 13008,
    kVEDMessagingMessageCodeRmq2PersistentStore009 = 13009,
    kVEDMessagingMessageCodeRmq2PersistentStore010 = 13010,
    kVEDMessagingMessageCodeRmq2PersistentStore011 = 13011,
    kVEDMessagingMessageCodeRmq2PersistentStore012 = 13012,
    kVEDMessagingMessageCodeRmq2PersistentStore013 = 13013,
    kVEDMessagingMessageCodeRmq2PersistentStore014 = 13014,
    kVEDMessagingMessageCodeRmq2PersistentStore015 = 13015,
    kVEDMessagingMessageCodeRmq2PersistentStore016 = 13016,
    kVEDMessagingMessageCodeRmq2PersistentStore017 = 13017,
    kVEDMessagingMessageCodeRmq2PersistentStore018 = 13018,
    kVEDMessagingMessageCodeRmq2PersistentStore019 = 13019,
    kVEDMessagingMessageCodeRmq2PersistentStore020 = 13020,
    kVEDMessagingMessageCodeRmq2PersistentStore021 = 13021,
    kVEDMessagingMessageCodeRmq2PersistentStore022 = 13022,
    kVEDMessagingMessageCodeRmq2PersistentStore023 = 13023,
    kVEDMessagingMessageCodeRmq2PersistentStore024 = 13024,
    kVEDMessagingMessageCodeRmq2PersistentStore025 = 13025,
    kVEDMessagingMessageCodeRmq2PersistentStore026 = 13026,
    // Receiver.
    kVEDMessagingMessageCodeReceiver000 = 10000,
    kVEDMessagingMessageCodeReceiver001 = 10001,
    kVEDMessagingMessageCodeReceiver002 = 10002,
    kVEDMessagingMessageCodeReceiver003 = 10003,
    // Pending topic changes.
    kVEDMessagingMessageCodePendingTopicsList000 = 8000,
    // Topic subscriptions.
    kVEDMessagingMessageCodePubSub000 = 9000,
    // Names the facade cannot normalise are logged there as 2009 or 2011 and are not passed to the
    // topic subscriptions, so they leave no line in this block by that path.
    kVEDMessagingMessageCodePubSub001 = 9001,
    kVEDMessagingMessageCodePubSub002 = 9002,
    kVEDMessagingMessageCodePubSub003 = 9003,
    kVEDMessagingMessageCodePubSub004 = 9004,
    kVEDMessagingMessageCodePubSub005 = 9005,
    // Secure socket.
    kVEDMessagingMessageCodeSecureSocket000 = 15000,
    kVEDMessagingMessageCodeSecureSocket001 = 15001,
    kVEDMessagingMessageCodeSecureSocket002 = 15002,
    kVEDMessagingMessageCodeSecureSocket003 = 15003,
    kVEDMessagingMessageCodeSecureSocket004 = 15004,
    kVEDMessagingMessageCodeSecureSocket005 = 15005,
    kVEDMessagingMessageCodeSecureSocket006 = 15006,
    kVEDMessagingMessageCodeSecureSocket007 = 15007,
    kVEDMessagingMessageCodeSecureSocket008 = 15008,
    kVEDMessagingMessageCodeSecureSocket009 = 15009,
    kVEDMessagingMessageCodeSecureSocket010 = 15010,
    kVEDMessagingMessageCodeSecureSocket011 = 15011,
    kVEDMessagingMessageCodeSecureSocket012 = 15012,
    kVEDMessagingMessageCodeSecureSocket013 = 15013,
    kVEDMessagingMessageCodeSecureSocket014 = 15014,
    kVEDMessagingMessageCodeSecureSocket015 = 15015,
    kVEDMessagingMessageCodeSecureSocket016 = 15016,
    kVEDMessagingMessageCodeSecureSocket017 = 15017,
    // Duplicate suppression.
    kVEDMessagingMessageCodeSyncMessageManager000 = 16000,
    kVEDMessagingMessageCodeSyncMessageManager001 = 16001,
    kVEDMessagingMessageCodeSyncMessageManager002 = 16002,
    kVEDMessagingMessageCodeSyncMessageManager003 = 16003,
    kVEDMessagingMessageCodeSyncMessageManager004 = 16004,
    kVEDMessagingMessageCodeSyncMessageManager005 = 16005,
    kVEDMessagingMessageCodeSyncMessageManager006 = 16006,
    kVEDMessagingMessageCodeSyncMessageManager007 = 16007,
    kVEDMessagingMessageCodeSyncMessageManager008 = 16008,
    // Topic requests.
    kVEDMessagingMessageCodeTopicOption000 = 17000,
    kVEDMessagingMessageCodeTopicOption001 = 17001,
    kVEDMessagingMessageCodeTopicOption002 = 17002,
    kVEDMessagingMessageCodeTopicOption003 = 17003,
    kVEDMessagingMessageCodeTopicOption004 = 17004,
    // Local-time notifications.
    kVEDMessagingMessageCodeContextManagerService000 = 6000,
    kVEDMessagingMessageCodeContextManagerService001 = 6001,
    kVEDMessagingMessageCodeContextManagerService002 = 6002,
    kVEDMessagingMessageCodeContextManagerService003 = 6003,
    kVEDMessagingMessageCodeContextManagerService004 = 6004,
    kVEDMessagingMessageCodeContextManagerService005 = 6005,
    // Notification analytics.
    kVEDMessagingMessageCodeAnalytics000 = 19000,
    kVEDMessagingMessageCodeAnalytics001 = 19001,
    // 19002 has no entry, so the number in the name, not the count of entries, gives the value.
    kVEDMessagingMessageCodeAnalytics003 = 19003,
    kVEDMessagingMessageCodeAnalytics004 = 19004,
    kVEDMessagingMessageCodeAnalytics005 = 19005,
    kVEDMessagingMessageCodeAnalytics006 = 19006,
    // Notification-extension support.
    kVEDMessagingMessageCodeServiceExtension000 = 20000,
    // This code and the next two follow the order of the work on an image: download, move to the
    // local name, make the attachment. The code therefore tells how far an attempt got.
    kVEDMessagingMessageCodeServiceExtension001 = 20001,
    kVEDMessagingMessageCodeServiceExtension002 = 20002,
    kVEDMessagingMessageCodeServiceExtension003 = 20003,
    // Messaging utilities: app version, free disk space.
    kVEDMessagingMessageCodeUtilities000 = 18000,
    kVEDMessagingMessageCodeUtilities001 = 18001,
    kVEDMessagingMessageCodeUtilities002 = 18002,
};

// Adds no data of its own to VEDCodedLogger: it fixes the two texts that set this library's lines
// apart and offers the code formatting.
class VEDMessagingLogger : public VEDCodedLogger {
public:
    // Makes a new logger on each call. Code that logs takes the shared one from
    // VEDMessagingSharedLogger, which calls this once.
    static std::shared_ptr<VEDMessagingLogger> standardLogger() { return std::make_shared<VEDMessagingLogger>(); }

    // Public because std::make_shared has to reach it. Both arguments are constants with static
    // storage, so they outlive any logger.
    VEDMessagingLogger() : VEDCodedLogger(kVEDMessagingLoggerService, kCodePrefix) {}

    // The single source of the prefix for the constructor above and the formatter below. With it,
    // 2009 is formatted as "I-RAZ002009" and 20000 as "I-RAZ020000"; a code of seven digits would
    // be printed in full, not cut.
    static constexpr char kCodePrefix[] = "I-RAZ";

    // "I-RAZ" followed by the code in at least six digits.
    static std::string formatMessageCode(long messageCode) { return VEDFormatMessageCode(kCodePrefix, messageCode); }
};

// The one logger of the process, created on first use and never destroyed.
std::shared_ptr<VEDMessagingLogger> VEDMessagingSharedLogger();
