#!/usr/bin/env bash
# Builds the expression fuzz target natively with clang's libFuzzer, AddressSanitizer and
# UBSan, and runs it for FUZZ_SECONDS (default 60). Called by tools/run-fuzz.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${FUZZ_SECONDS:-60}"
out="$root/build/fuzz"
mkdir -p "$out/filter_corpus" "$out/include"
# nlohmann-json from the system, without the rest of /usr/include on the path.
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"

sources=(
  fuzz/filter_expression_fuzzer.cpp fuzz/NativeFoundation.cpp
  policy/Operator.cpp policy/ExpressionToken.cpp policy/OperatorManager.cpp
  policy/ComparisionOperatorEqualOperator.cpp policy/ComparisionOperatorNotEqualOperator.cpp
  policy/InOperator.cpp policy/NotInOperator.cpp policy/LogicalAndOperator.cpp
  policy/LogicalOrOperator.cpp policy/WhitelistPattern.cpp policy/RegexMatcherCache.cpp
  foundation/JsonValue.cpp foundation/DualString.cpp foundation/TextUtils.cpp
  foundation/CallbackHolder.cpp foundation/Singleton.cpp foundation/SingletonManager.cpp
  foundation/ScopedLock.cpp foundation/StdStringMatcherRegExS.cpp
)
clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=undefined -I"$root" -isystem "$out/include" \
        "${sources[@]/#/$root/}" -o "$out/filter_expression_fuzzer"

# Seeds: the shapes the white lists use, and a resolver document.
printf '%s\0%s' 'status == fail.* && type in (click, tap)' '{"status": "failure", "type": "tap"}' \
  > "$out/filter_corpus/seed_and_in"
printf '%s\0%s' 'x == 1 || y !in (2, 3)' '{"x": 1, "y": [2]}' > "$out/filter_corpus/seed_or_notin"
printf '%s\0%s' '((a != "b c") && (d == $l)) || e == !x' '".*"' > "$out/filter_corpus/seed_nested"

echo "fuzz: running filter_expression_fuzzer for ${seconds}s"
"$out/filter_expression_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 \
                                -timeout=10 -print_final_stats=1 "$out/filter_corpus"
