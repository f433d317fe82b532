/* sentencebreakplugin: the interface between the text library and a
 * sentence-break plug-in, a shared library outside the program that inserts
 * word breaks into text of languages written without blanks (Chinese,
 * Japanese, Korean, Thai). A plug-in exports these functions with C linkage;
 * only sentenceBreakEx is required. This header is plain C so that plug-ins
 * may be written in C or C++.
 *
 * The program loads the library, asks sentenceBreakGetInfo for its
 * description, calls sentenceBreakInitialise once with the language
 * directory, and then calls sentenceBreakEx from any thread; a plug-in that
 * does not declare itself thread-safe is called by one thread at a time.
 *
 * Description XML (all optional; names are case-sensitive):
 *   <VERSION NAME=".." MAJOR="1" MINOR="0" PATCH="0" DATE=".."/>
 *   <PRIMARYLANGUAGE NAME="CHINESE" DEFAULTENCODING="CHINESESIMPLIFIED"/>
 *   <RUNTIME THREADSAFE="YES"/>
 * NAME of PRIMARYLANGUAGE must name the language the plug-in is loaded for;
 * DEFAULTENCODING is the encoding the plug-in wants its text in (an encoding
 * name of the system); THREADSAFE "Y" or "YES" (any case) marks the plug-in
 * thread-safe, anything else or no RUNTIME element means it is not. */
#ifndef TAMRIX_TEXT_SENTENCEBREAKPLUGIN_H
#define TAMRIX_TEXT_SENTENCEBREAKPLUGIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Handed to sentenceBreakEx; owned by the program, read-only for the
 * plug-in. Each field is NULL when empty. */
typedef struct SentenceBreakContext {
  char *variant;   /* converter variant: "SIMPLIFIED" for GB2312 text, else " " */
  char *second;    /* characters the plug-in must keep as they are (query syntax) */
  char *directory; /* the language directory with the plug-in's own files */
} SentenceBreakContext;

/* Bytes the output buffer of sentenceBreakEx holds for a text of n bytes:
 * the broken text with its terminator must fit in them. */
#define SENTENCE_BREAK_OUTPUT_SIZE(n) (4 * (n) + 10)

/* Return value of sentenceBreakEx for a failure; any other value is success. */
#define SENTENCE_BREAK_FAILED (-1)

/* Results of sentenceBreakInitialise besides the two successes 0 and -8. */
#define SENTENCE_BREAK_INIT_OK 0
#define SENTENCE_BREAK_INIT_ALREADY (-8)    /* also success */
#define SENTENCE_BREAK_INIT_IO_ERROR (-7)   /* a file of the plug-in could not be read */
#define SENTENCE_BREAK_INIT_NO_FILE (-4)    /* a file of the plug-in is missing */
#define SENTENCE_BREAK_INIT_FAILED (-1)     /* any other value: a library error */

/* Required. Writes the broken form of the NUL-terminated text (in the
 * plug-in's encoding) to out, NUL-terminated, in the same encoding, within
 * SENTENCE_BREAK_OUTPUT_SIZE(strlen(text)) bytes. */
typedef int (*SentenceBreakExFn)(const char *text, char *out, SentenceBreakContext *context);
/* Optional. The description XML; the program copies it and never frees it. */
typedef const char *(*SentenceBreakGetInfoFn)(void);
/* Optional (with sentenceBreakFreeErrorDescription). Prepares the plug-in
 * with the files of the language directory; on failure *errorText may be set
 * to a text of the plug-in's that describes it. */
typedef int (*SentenceBreakInitialiseFn)(const char *directory, char **errorText);
/* Optional. Frees a text sentenceBreakInitialise gave out and clears *errorText. */
typedef void (*SentenceBreakFreeErrorDescriptionFn)(char **errorText);

/* The plug-in's side of the interface. */
int sentenceBreakEx(const char *text, char *out, SentenceBreakContext *context);
const char *sentenceBreakGetInfo(void);
int sentenceBreakInitialise(const char *directory, char **errorText);
void sentenceBreakFreeErrorDescription(char **errorText);

#ifdef __cplusplus
}
#endif

#endif
