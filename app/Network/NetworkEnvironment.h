#pragma once
// NetworkEnvironment: the deployment the app is built for; nothing reads it.

enum class NetworkEnvironment { QA, Production, Staging, Development };
