#!/usr/bin/python3
"""Writes the multilingual sample texts of the conversion tests: the
translated country and language names of Debian's iso-codes catalogues
(/usr/share/locale/<lang>/LC_MESSAGES/iso_3166-1.mo and iso_639-2.mo), one
translation per line, UTF-8, sorted, for each language below."""

import gettext
import os

LANGS = ["de", "fr", "el", "he", "ar", "ru", "uk", "cs", "pl", "tr", "th",
         "lt", "lv", "et", "ja", "zh_CN", "zh_TW", "ko", "vi"]
DOMAINS = ["iso_3166-1", "iso_639-2"]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for lang in LANGS:
        lines = set()
        for domain in DOMAINS:
            path = "/usr/share/locale/%s/LC_MESSAGES/%s.mo" % (lang, domain)
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                catalog = gettext.GNUTranslations(f)._catalog
            for key, value in catalog.items():
                if key and isinstance(value, str) and "\n" not in value:
                    lines.add(value.strip())
        lines.discard("")
        with open(os.path.join(here, "text_%s.txt" % lang), "w", encoding="utf-8") as out:
            out.write("\n".join(sorted(lines)) + "\n")


if __name__ == "__main__":
    main()
