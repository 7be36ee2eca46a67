#pragma once
// The persistent connection's protocol messages under the names the messaging code uses:
// DorevX is the message X of package dazozovuvor (DorevCore.proto, DorevExtensions.proto,
// compiled by protoc), DorevX_Y its nested group or enum Y. Parsing and serialising go
// through DorevCoding.h.

#include "Vediriri/Messaging/Protos/DorevCore.pb.h"
#include "Vediriri/Messaging/Protos/DorevExtensions.pb.h"

using DorevHeartbeatPing = dazozovuvor::HeartbeatPing;
using DorevHeartbeatAck = dazozovuvor::HeartbeatAck;
using DorevErrorInfo = dazozovuvor::ErrorInfo;
using DorevSetting = dazozovuvor::Setting;
using DorevHeartbeatStat = dazozovuvor::HeartbeatStat;
using DorevHeartbeatConfig = dazozovuvor::HeartbeatConfig;
using DorevLoginRequest = dazozovuvor::LoginRequest;
using DorevLoginResponse = dazozovuvor::LoginResponse;
using DorevBindAccountRequest = dazozovuvor::BindAccountRequest;
using DorevBindAccountResponse = dazozovuvor::BindAccountResponse;
using DorevStreamErrorStanza = dazozovuvor::StreamErrorStanza;
using DorevClose = dazozovuvor::Close;
using DorevExtension = dazozovuvor::Extension;
using DorevMessageStanza = dazozovuvor::MessageStanza;
using DorevPresenceStanza = dazozovuvor::PresenceStanza;
using DorevBatchPresenceStanza = dazozovuvor::BatchPresenceStanza;
using DorevIqStanza = dazozovuvor::IqStanza;
using DorevAppData = dazozovuvor::AppData;
using DorevDataMessageStanza = dazozovuvor::DataMessageStanza;
using DorevTalkMetadata = dazozovuvor::TalkMetadata;
using DorevCellTower = dazozovuvor::CellTower;
using DorevClientEvent = dazozovuvor::ClientEvent;

using DorevRosterQuery = dazozovuvor::RosterQuery;
using DorevRosterItem = dazozovuvor::RosterItem;
using DorevRmqLastId = dazozovuvor::RmqLastId;
using DorevRmqAck = dazozovuvor::RmqAck;
using DorevVCard = dazozovuvor::VCard;
using DorevPhoto = dazozovuvor::Photo;
using DorevChatRead = dazozovuvor::ChatRead;
using DorevChatClosed = dazozovuvor::ChatClosed;
using DorevCapabilities = dazozovuvor::Capabilities;
using DorevSharedStatus = dazozovuvor::SharedStatus;
using DorevSharedStatus_StatusList = dazozovuvor::SharedStatus_StatusList;
using DorevOtrQuery = dazozovuvor::OtrQuery;
using DorevOtrItem = dazozovuvor::OtrItem;
using DorevIdle = dazozovuvor::Idle;
using DorevPostAuthBatchQuery = dazozovuvor::PostAuthBatchQuery;
using DorevStreamAck = dazozovuvor::StreamAck;
using DorevSelectiveAck = dazozovuvor::SelectiveAck;

using DorevLoginRequest_AuthService = dazozovuvor::LoginRequest_AuthService;
using DorevMessageStanza_MessageType = dazozovuvor::MessageStanza_MessageType;
using DorevPresenceStanza_PresenceType = dazozovuvor::PresenceStanza_PresenceType;
using DorevPresenceStanza_ShowType = dazozovuvor::PresenceStanza_ShowType;
using DorevPresenceStanza_ClientType = dazozovuvor::PresenceStanza_ClientType;
using DorevPresenceStanza_CapabilitiesFlags = dazozovuvor::PresenceStanza_CapabilitiesFlags;
using DorevBatchPresenceStanza_Type = dazozovuvor::BatchPresenceStanza_Type;
using DorevIqStanza_IqType = dazozovuvor::IqStanza_IqType;
using DorevClientEvent_Type = dazozovuvor::ClientEvent_Type;
using DorevClientEvent_McsReconnectAction = dazozovuvor::ClientEvent_McsReconnectAction;
using DorevRosterItem_SubscriptionType = dazozovuvor::RosterItem_SubscriptionType;
using DorevRosterItem_AskType = dazozovuvor::RosterItem_AskType;
using DorevRosterItem_DisplayType = dazozovuvor::RosterItem_DisplayType;
using DorevSharedStatus_ShowType = dazozovuvor::SharedStatus_ShowType;
using DorevPostAuthBatchQuery_CapabilitiesExtFlags = dazozovuvor::PostAuthBatchQuery_CapabilitiesExtFlags;
