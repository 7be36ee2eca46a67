/*
 * Defines the completion that reports a request's result on the console and as toasts.
 */
#include "app/RequestCompletion.h"

#include "app/Console.h"
#include "app/Describing.h"
#include "app/Toast.h"

// With neither status nor error, both fallback texts are printed and only "Success" is shown.
const std::function<void(std::optional<std::string>, std::optional<std::string>)> closure =
    [](std::optional<std::string> status, std::optional<std::string> error) {
        print(status.value_or("No data from server"));
        print("Server says: =>  " + error.value_or("No Error from server "));
        displayToastMsgFor2mins("Success");
        if (error) {
            displayToastMsgFor2mins(*error);
            print("Error:" + describing(error));
        }
    };
