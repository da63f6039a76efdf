// Posted data: a block of bytes posted to one URL on a thread of its own, the answer's body
// kept; and the e-mail subscription over it: a signed document to the account service, its
// result code, and the address remembered in the user INI.
//
// The account service's address and its signing constant are settings of the user INI
// ("Account"/"URL" and "Account"/"SignKey"); without a constant no subscription is sent.
#ifndef TERVANE_TV_POST_DATA_H
#define TERVANE_TV_POST_DATA_H

#include <cstdint>
#include <string>

#include "moskel.h"

typedef void (*TVPD_PostCallback)(void *context, TVPD_tagPostData *post);


extern "C" {
MOSKEL_EXPORT TVPD_tagPostData *TVPD_CreatePostDataSession(const char *url);
MOSKEL_EXPORT void TVPD_ReleasePostDataSession(TVPD_tagPostData *post);
MOSKEL_EXPORT int32_t TVPD_PostBinary(TVPD_tagPostData *post, TVPD_PostCallback callback, void *context,
                                      const void *data, uint32_t length);
MOSKEL_EXPORT int32_t TVPD_PostForm(void);
MOSKEL_EXPORT int32_t TVPD_StopPost(TVPD_tagPostData *post);
}

// The last answer body kept by the handle.
std::string TVPDAnswerForTest(TVPD_tagPostData *post);

// The subscription's signed text (without the constant), its document, and the result code of
// an answer (0 when there is none to read).
std::string TVPDSignedPairs(const std::string &language, uint32_t product, const std::string &email);
std::string TVPDDocument(uint32_t product, const std::string &email, const std::string &signature);
int32_t TVPDResultOf(const std::string &answer);
// False for addresses the document cannot carry safely or that are not of the form a@b.c.
bool TVPDAddressUsable(const std::string &email);

constexpr char kTVPDDefaultAccountURL[] = "https://account.lumetta.app/api_account/account_generic_api.asp";

#endif  // TERVANE_TV_POST_DATA_H
