#pragma once
// Scenes: uikit::UIScene / UIWindowScene (one instance of the app's interface), the
// session that describes it (UISceneSession), the configuration that names its
// delegate class and storyboard (UISceneConfiguration), and the delegate protocols.
// The application connects scenes (UIApplicationMain.h); a scene keeps its delegate.

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIResponder.h"

namespace uikit {

class UIScene;
class UIWindow;
class UISceneSession;

inline constexpr const char* UIWindowSceneSessionRoleApplication = "UIWindowSceneSessionRoleApplication";

class UISceneConfiguration : public runtime::Object {
public:
    UISceneConfiguration(std::optional<std::string> name, std::string sessionRole)
        : name_(std::move(name)), role_(std::move(sessionRole)) {}
    static std::shared_ptr<UISceneConfiguration> configurationWithName(std::optional<std::string> name,
                                                                       std::string sessionRole) {
        return std::make_shared<UISceneConfiguration>(std::move(name), std::move(sessionRole));
    }

    const std::optional<std::string>& name() const { return name_; }
    const std::string& role() const { return role_; }
    // The delegate class and storyboard; the platform fills what is not set from the
    // Info.plist's scene manifest entry of the same name.
    const std::optional<std::string>& delegateClassName() const { return delegateClassName_; }
    void setDelegateClassName(std::optional<std::string> name) { delegateClassName_ = std::move(name); }
    const std::optional<std::string>& storyboardName() const { return storyboardName_; }
    void setStoryboardName(std::optional<std::string> name) { storyboardName_ = std::move(name); }

private:
    std::optional<std::string> name_;
    std::string role_;
    std::optional<std::string> delegateClassName_;
    std::optional<std::string> storyboardName_;
};

struct UISceneConnectionOptions {};

class UISceneSession : public runtime::Object {
public:
    UISceneSession(std::string role, std::string persistentIdentifier)
        : role_(std::move(role)), persistentIdentifier_(std::move(persistentIdentifier)) {}

    const std::string& role() const { return role_; }
    const std::string& persistentIdentifier() const { return persistentIdentifier_; }
    std::shared_ptr<UISceneConfiguration> configuration() const { return configuration_; }
    void setConfiguration(std::shared_ptr<UISceneConfiguration> configuration) {
        configuration_ = std::move(configuration);
    }
    std::shared_ptr<UIScene> scene() const { return scene_.lock(); }
    void setScene(const std::shared_ptr<UIScene>& scene) { scene_ = scene; }

private:
    std::string role_;
    std::string persistentIdentifier_;
    std::shared_ptr<UISceneConfiguration> configuration_;
    std::weak_ptr<UIScene> scene_;
};

class UISceneDelegate {
public:
    virtual ~UISceneDelegate() = default;
    // scene:willConnectToSession:options:
    virtual void scene(UIScene& /*scene*/, UISceneSession& /*session*/, const UISceneConnectionOptions& /*options*/) {}
    virtual void sceneDidDisconnect(UIScene& /*scene*/) {}
    virtual void sceneDidBecomeActive(UIScene& /*scene*/) {}
    virtual void sceneWillResignActive(UIScene& /*scene*/) {}
    virtual void sceneWillEnterForeground(UIScene& /*scene*/) {}
    virtual void sceneDidEnterBackground(UIScene& /*scene*/) {}
};

class UIWindowSceneDelegate : public UISceneDelegate {
public:
    // The scene's window; the platform sets it when the configuration names a storyboard.
    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
    virtual void setWindow(std::shared_ptr<UIWindow> /*window*/) {}
};

class UIScene : public UIResponder {
public:
    explicit UIScene(std::shared_ptr<UISceneSession> session) : session_(std::move(session)) {}

    std::shared_ptr<UISceneSession> session() const { return session_; }
    std::shared_ptr<UISceneDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<UISceneDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::shared_ptr<UISceneSession> session_;
    std::shared_ptr<UISceneDelegate> delegate_;
};

class UIWindowScene : public UIScene {
public:
    using UIScene::UIScene;
};

}  // namespace uikit
