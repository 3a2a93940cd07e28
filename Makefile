# The README's commands. Thin wrappers over cmake and ctest.
# DEMO_ARGS are passed to the round trip, e.g. make demo DEMO_ARGS='--bytes 1G' or a folder.
JOBS ?= $(shell nproc)
# Tests run at least four at a time: many of them wait on a peer or a child process for most of
# their run, so on a two-core machine two at a time would leave the processors idle.
TEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 4 ? 4 : n )))
CHECK_DIR := build/check
RELEASE_DIR := build/release
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
# The fuzz build's optimization: the targets that run whole sessions under the sanitizers take
# half the time of an unoptimized build, and the sanitizers check the same.
FUZZ_OPT ?= -g -O1
FUZZ_SECONDS ?= 60
FW_FUZZ_SECONDS ?= 20
FUZZ_FILTER_SECONDS ?= 30
# Every target but fuzz_message is named with its seeds as <target>:<seeds>[:<prefixes>]. The
# seeds are a vector folder, whose ".hex" vectors fuzz_hex_seeds writes behind each of the
# comma-separated hexadecimal prefixes (the target's selector bytes), or "text" for the seeds
# fuzz_text_seeds puts together.
FILTER_FUZZ := fuzz_filters:text
# A restore's server-given names, made below a scratch destination, for FILES_FUZZ_SECONDS.
FILES_FUZZ_SECONDS ?= 15
FILES_FUZZ := fuzz_restore_names:text
# The events targets: the language pack, the catalog substitution, formatMessageString, the
# received event records and the event-manager protocol (body conversion behind the message
# types of the vectors, reader, login on both sides), each for EV_FUZZ_SECONDS.
EV_FUZZ_SECONDS ?= 15
EV_FUZZ := fuzz_langpack:text fuzz_loctext:text fuzz_formatmessage:text fuzz_eventargs:tests/vectors/events \
	fuzz_evencode:tests/vectors/events:00000001,00000007,00000008,00000009,00000021,00002406,00003e40 \
	fuzz_evsocket:tests/vectors/events:05 fuzz_evlogin:tests/vectors/events:00,01
# The firewall's targets.
FW_FUZZ := fuzz_ebml:tests/vectors/firewall/ebml fuzz_fwcmd_decode:tests/vectors/firewall \
	fuzz_fwcmd_codec:tests/vectors/firewall fuzz_fwconfig:tests/vectors/firewall/config
# The client interface in the caller's seat: YWOB_* call sequences against the test proxy, for
# YWOB_FUZZ_SECONDS.
YWOB_FUZZ_SECONDS ?= 15
YWOB_FUZZ := fuzz_ywob_calls:text
# The registry's readers of outside bytes: the key-tree stream (checks set first) and the values
# file, each for REG_FUZZ_SECONDS.
REG_FUZZ_SECONDS ?= 15
REG_FUZZ := fuzz_regkey:tests/vectors/registry:00 fuzz_properties:tests/vectors/registry/properties
# The fuzzers in the server's seat (restore, backup, browse: a test proxy whose exchange the input
# changes) and in the caller's seat of the stream backup/restore interface, each for
# PEER_FUZZ_SECONDS from the seeds fuzz_peer_seeds puts together ("peer") and the inputs under
# tests/fuzz/repro that once showed a fault of theirs.
PEER_FUZZ_SECONDS ?= 30
PEER_FUZZ := fuzz_restore_peer:peer fuzz_backup_peer:peer fuzz_browse_peer:peer fuzz_ywbr_calls:peer
# libFuzzer's options (comma-separated) of those and of YWOB_FUZZ. Their inputs run whole
# sessions, and some wait out a second of the library's own rounds on a silent peer: the entropic
# schedule gives an input less of its turns the longer it runs, so that a few slow inputs do not
# take most of the run.
PEER_FUZZ_OPTIONS ?= -entropic_scale_per_exec_time=1
# The fuzz targets run FUZZ_JOBS at a time, one process (one core) each; a target's output is
# kept in a log of its own and shown when it ends, and a failing target fails the run once all
# have ended.
FUZZ_JOBS ?= $(JOBS)
BE_DIR := build/be
# The test folders built for the big-endian run: those whose code has a byte format or a byte
# order of its own (wire, file and hash formats, socket addresses, text encodings). The rest have
# none and run on this host only, which keeps CI within its time on two cores. BE_FOLDERS= (empty)
# builds and runs every folder.
BE_FOLDERS ?= core threads net message connection pipeline openbackup openbackup2 files registry events \
	crypto firewall jobinfo
# BE_TESTS narrows the big-endian run to a ctest regular expression; empty runs every test.
BE_TESTS ?=
empty :=
space := $(empty) $(empty)

.PHONY: deps demo check check-be bench tsan fuzz clean

deps:
	./scripts/install-deps

demo: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DYW_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target roundtrip
	$(RELEASE_DIR)/examples/roundtrip $(DEMO_ARGS)

check: deps
	./scripts/check-layering
	cmake -S . -B $(CHECK_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYW_SANITIZE=ON -DYW_WERROR=ON
	cmake --build $(CHECK_DIR) -j $(JOBS)
	cd $(CHECK_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(TEST_JOBS)
	$(MAKE) --no-print-directory fuzz

# The library and the test programs of BE_FOLDERS built for s390x (64-bit big-endian) with the cross compiler
# and run under qemu-user. Release, no sanitizers. The test programs are compiled at -O1, which
# takes a third off their compile time (most of the cross build); the library keeps -O3.
# Tests that emulation cannot run skip themselves with the reason (ctest shows them as skipped).
check-be: deps
	cmake -S . -B $(BE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DYW_TEST_COMPILE_OPTIONS=-O1 -DYW_WERROR=ON \
		"-DYW_TEST_FOLDERS=$(subst $(space),;,$(strip $(BE_FOLDERS)))" \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-s390x.cmake
	cmake --build $(BE_DIR) -j $(JOBS)
	cd $(BE_DIR) && ctest --output-on-failure -j $(TEST_JOBS) $(if $(BE_TESTS),-R '$(BE_TESTS)')

# The message readers under libFuzzer for FUZZ_SECONDS, seeded with the hand-derived vectors, then
# the filter terms and the wildcard matcher for FUZZ_FILTER_SECONDS, a restore's names for
# FILES_FUZZ_SECONDS, the firewall's targets for
# FW_FUZZ_SECONDS, the events targets for EV_FUZZ_SECONDS, the registry's for REG_FUZZ_SECONDS,
# the client interface's call sequences for YWOB_FUZZ_SECONDS and the peer and caller seats for
# PEER_FUZZ_SECONDS each, every one from its seeds; skipped when clang with its fuzzer runtime is
# not installed.
fuzz: deps
	@if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' | \
		clang++ -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1; then \
		echo "fuzz: clang++ with libFuzzer not found, skipped"; exit 0; fi; \
	set -e; \
	fuzz_n=0; fuzz_running=""; fuzz_failed=""; \
	fuzz_reap() { set -- $$fuzz_running; p=$${1%%:*}; log=$${1#*:}; shift; fuzz_running="$$*"; \
		fuzz_n=$$((fuzz_n - 1)); if ! wait $$p; then fuzz_failed="$$fuzz_failed $${log##*/}"; fi; cat $$log; }; \
	fuzz_run() { while [ $$fuzz_n -ge $(FUZZ_JOBS) ]; do fuzz_reap; done; log=$(FUZZ_DIR)/$${1##*/}.log; \
		"$$@" >$$log 2>&1 & fuzz_running="$$fuzz_running $$!:$$log"; fuzz_n=$$((fuzz_n + 1)); }; \
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_C_FLAGS_DEBUG=$(FUZZ_OPT)" "-DCMAKE_CXX_FLAGS_DEBUG=$(FUZZ_OPT)" \
		-DYW_SANITIZE=ON -DYW_FUZZ=ON -DYW_WERROR=ON >/dev/null; \
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_message fuzz_message_seeds fuzz_hex_seeds fuzz_text_seeds \
		fuzz_peer_seeds \
		$(foreach t,$(FILTER_FUZZ) $(FILES_FUZZ) $(FW_FUZZ) $(EV_FUZZ) $(REG_FUZZ) $(YWOB_FUZZ) $(PEER_FUZZ),$(firstword $(subst :, ,$(t)))); \
	rm -rf $(FUZZ_DIR)/corpus; mkdir -p $(FUZZ_DIR)/corpus; \
	$(FUZZ_DIR)/tests/fuzz/fuzz_message_seeds tests/vectors/message $(FUZZ_DIR)/corpus; \
	fuzz_run $(FUZZ_DIR)/tests/fuzz/fuzz_message -max_total_time=$(FUZZ_SECONDS) -malloc_limit_mb=256 \
		-rss_limit_mb=2048 -timeout=10 -artifact_prefix=$(FUZZ_DIR)/ -print_final_stats=1 $(FUZZ_DIR)/corpus; \
	for t in $(foreach t,$(FILTER_FUZZ),$(t)@$(FUZZ_FILTER_SECONDS)@) $(foreach t,$(FILES_FUZZ),$(t)@$(FILES_FUZZ_SECONDS)@) \
		$(foreach t,$(FW_FUZZ),$(t)@$(FW_FUZZ_SECONDS)@) \
		$(foreach t,$(EV_FUZZ),$(t)@$(EV_FUZZ_SECONDS)@) $(foreach t,$(REG_FUZZ),$(t)@$(REG_FUZZ_SECONDS)@) \
		$(foreach t,$(YWOB_FUZZ),$(t)@$(YWOB_FUZZ_SECONDS)@$(PEER_FUZZ_OPTIONS)) \
		$(foreach t,$(PEER_FUZZ),$(t)@$(PEER_FUZZ_SECONDS)@$(PEER_FUZZ_OPTIONS)); do \
		options=$$(echo $${t##*@} | tr , ' '); t=$${t%@*}; \
		seconds=$${t##*@}; t=$${t%@*}; name=$${t%%:*}; seeds=$${t#*:}; prefixes=; \
		case $$seeds in *:*) prefixes=$$(echo $${seeds#*:} | tr , ' '); seeds=$${seeds%%:*};; esac; \
		corpus=$(FUZZ_DIR)/corpus-$$name; rm -rf $$corpus; mkdir -p $$corpus; \
		if [ "$$seeds" = text ]; then $(FUZZ_DIR)/tests/fuzz/fuzz_text_seeds $${name#fuzz_} $$corpus; \
		elif [ "$$seeds" = peer ]; then $(FUZZ_DIR)/tests/fuzz/fuzz_peer_seeds $${name#fuzz_} $$corpus; \
			for r in tests/fuzz/repro/$${name#fuzz_}-*; do [ ! -f "$$r" ] || cp "$$r" $$corpus/; done; \
		else $(FUZZ_DIR)/tests/fuzz/fuzz_hex_seeds $$seeds $$corpus $$prefixes; fi; \
		fuzz_run $(FUZZ_DIR)/tests/fuzz/$$name -max_total_time=$$seconds -malloc_limit_mb=256 \
			-rss_limit_mb=2048 -timeout=10 -artifact_prefix=$(FUZZ_DIR)/$$name- -print_final_stats=1 $$options $$corpus; \
	done; \
	while [ $$fuzz_n -gt 0 ]; do fuzz_reap; done; \
	if [ -n "$$fuzz_failed" ]; then echo "fuzz: failed:$$fuzz_failed"; exit 1; fi

bench: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DYW_BENCH=ON -DYW_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(RELEASE_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# The library under ThreadSanitizer and the test programs of TSAN_FOLDERS: the folders whose code
# or tests run threads. At -O1, which keeps the instrumented tests quick; the first report fails
# the run.
TSAN_FOLDERS ?= threads registry debuglog events wrapper openbackup openbackup2 connection firewall files
TSAN_TESTS ?=
tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYW_TSAN=ON -DYW_WERROR=ON \
		"-DCMAKE_C_FLAGS_DEBUG=-g -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
		"-DYW_TEST_FOLDERS=$(subst $(space),;,$(strip $(TSAN_FOLDERS)))"
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
		ctest --output-on-failure -j $(TEST_JOBS) $(if $(TSAN_TESTS),-R '$(TSAN_TESTS)')

clean:
	rm -rf build
