#pragma once
// DAVAudience: the audience evaluator the engine's set-up makes over its database. The
// audiences library registers its factory at load; until one is registered the engine
// has no evaluator and goes on without it. A registered factory that answers null fails
// the set-up. Registration is safe from any thread.

#include <functional>
#include <memory>

class DAVDatabase;

class DAVAudience {
public:
    virtual ~DAVAudience() = default;
};

using DAVAudienceFactory = std::function<std::shared_ptr<DAVAudience>(const std::shared_ptr<DAVDatabase>& database)>;

// Installs the factory (an empty one removes it) and answers the one it replaces.
DAVAudienceFactory DAVRegisterAudienceFactory(DAVAudienceFactory factory);
// The registered factory; empty when none is.
DAVAudienceFactory DAVRegisteredAudienceFactory();
