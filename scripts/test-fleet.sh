#!/usr/bin/env bash
# The fleet playbooks and their role as they are installed, judged by ansible-lint and run by
# ansible-core. Every run starts from a controller folder of its own with PWD unset (as under cron
# or a CI runner), so relative paths must come from the real working directory.
#
#   scripts/test-fleet.sh [build folder, default build/release]
#     Linux: the build installed into a folder of the test's (cmake --install), its playbooks run
#     against this machine with settings folders of their own: check mode, a first and a second
#     run, a plain `roles: [qor]` play, per-host variables, forced remarks as warnings, a refusal's
#     message, and the inventory with its CSV.
#   scripts/test-fleet.sh --windows <MSI install folder>
#     Windows, run by scripts/test-windows-msi.sh while the MSI is installed under Wine: the
#     installed Windows playbooks run through a stand-in for a Windows host (tests/fleet/wine): the
#     host's facts say Windows, and ansible.windows.win_command runs the command under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
work=$(mktemp -d)
trap '[[ -n ${QOR_KEEP:-} ]] || rm -rf "$work"' EXIT
fail() { echo "test-fleet.sh: $*" >&2; exit 1; }

controller=$work/controller  # where ansible-playbook runs, with the files given by relative name
mkdir -p "$controller" "$work/remote-tmp"
# Only what ansible-core itself ships: collections installed on this machine stay hidden, so that
# one the tests need but the install step lacks fails here too. The task outcomes come from the
# tests' own notification callback, written to a file per run. The host's temporary folders go
# where the test can see that nothing is left in them.
export ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false ANSIBLE_COLLECTIONS_PATH=$work/no-collections
export ANSIBLE_CALLBACK_PLUGINS=$source/tests/fleet/callback_plugins ANSIBLE_CALLBACKS_ENABLED=task_outcomes
export ANSIBLE_LOCALHOST_WARNING=false ANSIBLE_INVENTORY_UNPARSED_WARNING=false ANSIBLE_NOCOLOR=1
export ANSIBLE_REMOTE_TMP=$work/remote-tmp PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in what is installed
outcomes=$work/outcomes.json
log=$work/playbook.log
# ansible-playbook in the controller folder, without PWD; "fails" as the first argument expects it
# to fail.
playbook() {
  local expect=0
  if [[ $1 == fails ]]; then expect=1; shift; fi
  rm -f "$outcomes"
  local rc=0
  (cd "$controller" && exec env -u PWD QOR_TASK_OUTCOMES="$outcomes" ansible-playbook "$@") >"$log" 2>&1 || rc=$?
  if ((expect == 0 && rc != 0)); then cat "$log" >&2; fail "ansible-playbook $* failed"; fi
  if ((expect == 1 && rc == 0)); then cat "$log" >&2; fail "ansible-playbook $* should have failed"; fi
  # Nothing stays on the host: the reference file goes through the task's own temporary folder.
  local left
  left=$(find "$work/remote-tmp" -type f)
  [[ -z $left ]] || fail "ansible-playbook $* left on the host: $left"
}
# outcome TASK HOST: "status changed" of that task on that host in the last run.
outcome() {
  python3 - "$outcomes" "$1" "$2" <<'PY'
import json, sys
outcome = json.load(open(sys.argv[1], encoding="utf-8")).get(sys.argv[2], {}).get(sys.argv[3])
print("none" if outcome is None else f'{outcome["status"]} {str(outcome["changed"]).lower()}')
PY
}
# failure_msg TASK HOST: the msg of that task's failure on that host.
failure_msg() {
  python3 - "$outcomes" "$1" "$2" <<'PY'
import json, sys
print(json.load(open(sys.argv[1], encoding="utf-8"))[sys.argv[2]][sys.argv[3]].get("msg", ""))
PY
}
expect_outcome() {  # TASK HOST "status changed" what
  local got
  got=$(outcome "$1" "$2")
  [[ $got == "$3" ]] || { cat "$log" >&2; fail "$4: $1 on $2 gave $got, not $3"; }
}
import_task="Import the reference settings"
table() { local byte=$1 out="" k; for ((k = 0; k < 256; ++k)); do out+="${out:+,}$byte"; done; printf '%s' "$out"; }
record() {  # camera-1 table baud-lo baud-hi corner: a port record of 8N1
  printf '%02x,00,00,00,%02x,00,00,00,%s,%s,00,00,08,00,00,00,00,00,00,00,00,00,00,00,%02x,00,00,00' "$@"
}
header='Windows Registry Editor Version 5.00'
settings_key='[HKEY_LOCAL_MACHINE\Software\XU\QOR\SerialCfg]'

lint() {  # <playbook folder>: ansible-lint's production profile, then with the args rule on
  local how
  for how in "--profile production" "--enable-list args"; do
    # shellcheck disable=SC2086
    (cd "$1" && env -u ANSIBLE_COLLECTIONS_PATH -u ANSIBLE_COLLECTIONS_SCAN_SYS_PATH \
      ansible-lint --offline $how --nocolor settings-linux.yml inventory-linux.yml settings-windows.yml \
      inventory-windows.yml roles/qor) >"$work/lint.log" 2>&1 || { cat "$work/lint.log" >&2; fail "ansible-lint $how found faults"; }
    ! grep -q WARNING "$work/lint.log" || { cat "$work/lint.log" >&2; fail "ansible-lint $how warned"; }
  done
}

if [[ ${1:-} == --windows ]]; then
  # ---- Windows, under Wine, against the MSI's install folder -------------------------------------
  folder=$2
  ansible=$folder/fleet/ansible
  [[ -f $ansible/inventory-windows.yml ]] || fail "the MSI installed no inventory-windows.yml in $ansible"
  lint "$ansible"
  key='HKLM\Software\XU\QOR\SerialCfg'
  # The stand-in: the facts a Windows host gives (the role's kind check reads them from the fact
  # cache, so it gathers nothing), and ansible.windows.win_command as a Python module that runs the
  # argv under Wine. The role's own tasks, plugins and Windows defaults run as they are.
  mkdir -p "$work/facts"
  echo '{"ansible_os_family": "Windows", "ansible_system": "Win32NT"}' >"$work/facts/win1"
  export ANSIBLE_COLLECTIONS_PATH=$source/tests/fleet/wine ANSIBLE_CACHE_PLUGIN=jsonfile
  export ANSIBLE_CACHE_PLUGIN_CONNECTION=$work/facts
  printf '[recorders_windows]\nwin1 ansible_connection=local ansible_python_interpreter=%s\n' "$(command -v python3)" \
    >"$controller/hosts.ini"
  wine reg export "$key" "$(winepath -w "$work/saved.reg")" /reg:32 /y >/dev/null 2>&1 || fail "reg export of the settings key failed"
  restore() {
    wine reg delete "$key" /reg:32 /f >/dev/null 2>&1 || true
    wine reg import "$(winepath -w "$work/saved.reg")" /reg:32 >/dev/null 2>&1
  }
  trap 'restore; rm -rf "$work"' EXIT
  wine reg delete "$key" /reg:32 /f >/dev/null 2>&1 || true

  # The reference: COM1 on camera 2 with table 2, two tables (UTF-8, which the import takes too).
  printf '%s\r\n\r\n%s\r\n"TablesCount"=dword:00000002\r\n"Table-1"=hex:%s\r\n"Table-2"=hex:%s\r\n"COM1"=hex:%s\r\n' \
    "$header" "$settings_key" "$(table 41)" "$(table 42)" "$(record 1 2 00 4b 3)" >"$controller/reference.reg"
  settings=(-i hosts.ini "$ansible/settings-windows.yml" -e qor_settings_file=reference.reg)

  playbook "${settings[@]}" --check --diff
  expect_outcome "$import_task" win1 "ok true" "check mode"
  grep -q '^COM1: нет записи → камера 2, таблица 2, 19200 бод' "$log" || { cat "$log" >&2; fail "check mode: no readable diff"; }
  if wine reg query "$key" /reg:32 >/dev/null 2>&1; then fail "check mode wrote the settings"; fi
  playbook "${settings[@]}"
  expect_outcome "$import_task" win1 "ok true" "first run"
  playbook "${settings[@]}"
  expect_outcome "$import_task" win1 "ok false" "second run"
  exported=$(wine "$folder/QorSerialCfg.exe" --show | tr -d '\r')
  grep -q '^COM1: подключён, камера 2, таблица 2, 19200 бод' <<<"$exported" || fail "the recorder shows: $exported"

  # COM5 onto camera 2 as well: refused with the remark in its message, then forced with a warning.
  printf '%s\r\n\r\n%s\r\n"COM5"=hex:%s\r\n' "$header" "$settings_key" "$(record 1 1 80 25 0)" >"$controller/conflict.reg"
  playbook fails -i hosts.ini "$ansible/settings-windows.yml" -e qor_settings_file=conflict.reg
  remark="камеру 2 выбрали сразу несколько портов: COM1, COM5"
  [[ $(failure_msg "$import_task" win1) == *"замечание: $remark"* ]] ||
    fail "the refusal's msg lacks the remark: $(failure_msg "$import_task" win1)"
  playbook -i hosts.ini "$ansible/settings-windows.yml" -e qor_settings_file=conflict.reg -e qor_force=true
  expect_outcome "$import_task" win1 "ok true" "forced"
  grep -qF "[WARNING]: win1: замечание: $remark" "$log" || { cat "$log" >&2; fail "forced: the remark is no warning"; }

  playbook -i hosts.ini "$ansible/inventory-windows.yml" -e qor_inventory_dir=inventory
  python3 - "$controller/inventory/win1.json" "$controller/inventory/recorders.csv" "$remark" <<'PY'
import csv, json, sys
shown = json.load(open(sys.argv[1], encoding="utf-8"))
assert shown["configured"] is True and shown["tablesCount"] == 2, shown
assert sys.argv[3] in shown["remarks"], shown["remarks"]
com1 = next(p for p in shown["ports"] if p["name"] == "COM1")
assert (com1["camera"], com1["table"], com1["baud"], com1["corner"]) == (2, 2, 19200, "rightTop"), com1
rows = list(csv.DictReader(open(sys.argv[2], encoding="utf-8")))
assert [(r["host"], r["configured"], r["remarks"]) for r in rows] == [("win1", "true", "1")], rows
PY

  # Drift, then an exact deploy: win1, which the forced merge gave COM5, differs from the
  # reference; qor_exact makes it the reference's (COM5 deleted), a second run changes nothing,
  # and then it matches.
  playbook -i hosts.ini "$ansible/inventory-windows.yml" -e qor_inventory_dir=drift -e qor_reference_file=reference.reg
  python3 - "$controller/drift/win1.json" <<'PY'
import json, sys
shown = json.load(open(sys.argv[1], encoding="utf-8"))
assert shown["matchesReference"] is False and any(line.startswith("COM5:") for line in shown["differences"]), shown
PY
  for run in exact again; do
    playbook "${settings[@]}" -e qor_exact=true
    expect_outcome "$import_task" win1 "ok $([[ $run == exact ]] && echo true || echo false)" "qor_exact $run"
  done
  wine "$folder/QorSerialCfg.exe" --show | tr -d '\r' | grep -q '^COM5: подключён' && fail "qor_exact left COM5 on win1"
  playbook -i hosts.ini "$ansible/inventory-windows.yml" -e qor_inventory_dir=drift -e qor_reference_file=reference.reg
  python3 - "$controller/drift/win1.json" "$controller/drift/recorders.csv" <<'PY'
import csv, json, sys
shown = json.load(open(sys.argv[1], encoding="utf-8"))
assert shown["matchesReference"] is True and shown["differences"] == [], shown
rows = list(csv.DictReader(open(sys.argv[2], encoding="utf-8")))
assert [(r["host"], r["matchesReference"]) for r in rows] == [("win1", "true")], rows
PY
  echo "Fleet playbooks for Windows under the stand-in: check mode, first and second run, a refusal's remark, a forced import's warning, the inventory with its CSV, the drift from the reference reported, and an exact deploy."
  exit 0
fi

# ---- Linux, against an install of the build ------------------------------------------------------
build=$(realpath "${1:-build/release}")
cmake --install "$build" --prefix "$work/usr" >/dev/null
ansible=$work/usr/share/qor/ansible
cfg=$work/usr/bin/QorSerialCfg
lint "$ansible"

# The role as ansible-galaxy lists it: with the programs' version.
version=$("$cfg" --version | sed 's/^QorSerialCfg //')
ANSIBLE_ROLES_PATH=$ansible/roles ansible-galaxy role list 2>/dev/null | grep -qxF -- "- qor, $version" ||
  fail "ansible-galaxy role list: $(ANSIBLE_ROLES_PATH=$ansible/roles ansible-galaxy role list 2>&1)"
# A Windows host is told by Ansible's own word on the shell, cmd (Windows' OpenSSH default) too.
ansible_python=$(sed -n '1s/^#! *//p' "$(command -v ansible-playbook)" | cut -d' ' -f1)  # the Python Ansible runs on
PYTHONPATH=$ansible/roles/qor/action_plugins "$ansible_python" - <<'PY'
import types
from qor_import import host_is_windows
from ansible.plugins.shell.cmd import ShellModule as Cmd
from ansible.plugins.shell.powershell import ShellModule as PowerShell
from ansible.plugins.shell.sh import ShellModule as Sh
for shell, windows in ((Cmd, True), (PowerShell, True), (Sh, False)):
    action = types.SimpleNamespace(_connection=types.SimpleNamespace(_shell=shell()))
    assert host_is_windows(action, {}) is windows, shell
PY

# The role's default program on a Windows host is the MSI's path as Windows spells it: single
# backslashes (a Jinja string in defaults/main.yml keeps a doubled one doubled).
ansible localhost -i localhost, -c local -m ansible.builtin.copy -a "content={{ qor_cfg }} dest=$work/qor_cfg.txt" \
  -e @"$ansible/roles/qor/defaults/main.yml" -e '{"ansible_facts": {"os_family": "Windows"}}' >"$log" 2>&1 ||
  { cat "$log" >&2; fail "the role's defaults do not render"; }
[[ $(cat "$work/qor_cfg.txt") == 'C:\Program Files\QorSerialCfg\QorSerialCfg.exe' ]] ||
  fail "the Windows default qor_cfg is $(cat "$work/qor_cfg.txt")"

# The guide's hand-written reference, as installed, is what the guide says it is.
guide=$work/usr/share/doc/qor/fleet.md
awk '/^### Без окна/ { on = 1 } on && /^    Windows Registry Editor/ { copy = 1 }
     copy { print substr($0, 5) } copy && /^    "COM1"/ { exit }' "$guide" >"$work/guide.reg"
mkdir -p "$work/guide"
printf '%s\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"\\\\Device\\\\Serial0"="COM1"\n' "$header" >"$work/guide/hklm.reg"
QOR_PREFIX=$work/guide "$cfg" --import "$work/guide.reg" >"$work/guide.out" || { cat "$work/guide.out" >&2; fail "the guide's .reg is refused"; }
QOR_PREFIX=$work/guide "$cfg" --show | grep -qx 'COM1: подключён, камера 2, таблица 1, 19200 бод, 8 бит, чётность нет, стоп-бит 1, врезка правый-верхний.*' ||
  fail "the guide's .reg gives: $(QOR_PREFIX=$work/guide "$cfg" --show)"
# Its table is the bytes 00 to ff: the same export as a store written so on one line.
identity=$(printf '%02x,' $(seq 0 255))
mkdir -p "$work/expected"
{ cat "$work/guide/hklm.reg"; printf '\n%s\n"TablesCount"=dword:00000001\n"Table-1"=hex:%s\n"COM1"=hex:%s\n' \
  "$settings_key" "${identity%,}" "$(record 1 1 00 4b 3)"; } >"$work/expected/hklm.reg"
cmp -s <(QOR_PREFIX=$work/guide "$cfg" --export -) <(QOR_PREFIX=$work/expected "$cfg" --export -) ||
  fail "the guide's .reg does not hold the table and port it describes"

# The reference recorder: two ports, COM1 on camera 2 with the second table; the fresh one has
# the same ports and nothing else.
ports='[HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM]
"\\Device\\Serial0"="COM1"
"\\Device\\Serial1"="COM2"
'
fresh_store() { mkdir -p "$1"; printf '%s\n\n%s' "$header" "$ports" >"$1/hklm.reg"; }
mkdir -p "$work/reference"
printf '%s\n\n%s\n%s\n"TablesCount"=dword:00000002\n"Table-1"=hex:%s\n"Table-2"=hex:%s\n"COM1"=hex:%s\n' \
  "$header" "$ports" "$settings_key" "$(table 41)" "$(table 42)" "$(record 1 2 00 4b 3)" >"$work/reference/hklm.reg"
QOR_PREFIX=$work/reference "$cfg" --export "$controller/reference.reg"
target=$work/target
fresh_store "$target"
printf 'target ansible_connection=local ansible_python_interpreter=%s qor_cfg=%s qor_prefix=%s\n' \
  "$(command -v python3)" "$cfg" "$target" >"$controller/target.ini"
settings=(-i target.ini "$ansible/settings-linux.yml" -e qor_hosts=all -e qor_settings_file=reference.reg)

playbook "${settings[@]}" --check --diff
expect_outcome "$import_task" target "ok true" "check mode"
# --diff shows the settings' changes as text, not a binary file's notice; no other task changes.
grep -q '^COM1: нет записи → камера 2, таблица 2, 19200 бод' "$log" && ! grep -q 'binary' "$log" ||
  { cat "$log" >&2; fail "check mode with --diff: no readable diff of the settings"; }
grep -q 'changed=1 ' "$log" || { cat "$log" >&2; fail "check mode: a task besides the import reports a change"; }
cmp -s "$target/hklm.reg" <(printf '%s\n\n%s' "$header" "$ports") || fail "check mode wrote the settings"

playbook "${settings[@]}"
expect_outcome "$import_task" target "ok true" "first run"
stamp=$(stat -c %Y.%y "$target/hklm.reg")
playbook "${settings[@]}"
expect_outcome "$import_task" target "ok false" "second run"
[[ $(stat -c %Y.%y "$target/hklm.reg") == "$stamp" ]] || fail "second run rewrote the store"
QOR_PREFIX=$target "$cfg" --export "$work/target.reg"
cmp "$controller/reference.reg" "$work/target.reg" || fail "the recorder's settings differ from the reference"

# The role as users of Galaxy roles write it: a play of their own with `roles: [qor]`, facts
# gathered by the play, the role found on the roles path. Without qor_settings_file, or with a
# qor_force that is no boolean, it stops before doing anything and says which variable is wrong.
printf -- '- name: Recorders\n  hosts: all\n  roles: [qor]\n' >"$controller/site.yml"
export ANSIBLE_ROLES_PATH=$ansible/roles
plain=$work/plain
fresh_store "$plain"
printf 'plain ansible_connection=local ansible_python_interpreter=%s qor_cfg=%s qor_prefix=%s\n' \
  "$(command -v python3)" "$cfg" "$plain" >"$controller/plain.ini"
playbook -i plain.ini site.yml -e qor_settings_file=reference.reg
expect_outcome "$import_task" plain "ok true" "roles: [qor]"
QOR_PREFIX=$plain "$cfg" --export "$work/plain.reg"
cmp -s "$controller/reference.reg" "$work/plain.reg" || fail "roles: [qor] did not bring the reference"
playbook fails -i plain.ini site.yml
grep -q 'missing required arguments: qor_settings_file' "$log" || { cat "$log" >&2; fail "no clear word on a missing qor_settings_file"; }
[[ $(outcome "$import_task" plain) == none ]] || fail "without qor_settings_file the import still ran"
playbook fails -i plain.ini site.yml -e qor_settings_file=reference.reg -e qor_force=maybe
grep -q "qor_force.*maybe" "$log" || { cat "$log" >&2; fail "qor_force=maybe was not refused by name"; }
[[ $(outcome "$import_task" plain) == none ]] || fail "with qor_force=maybe the import still ran"
# The role's own test (tests/ in the role, as Galaxy roles have it) brings the reference too.
own=$work/own
fresh_store "$own"
playbook -i "$ansible/roles/qor/tests/inventory" "$ansible/roles/qor/tests/test.yml" -e "qor_prefix=$own" \
  -e qor_settings_file=reference.reg -e "qor_cfg=$cfg" -e "ansible_python_interpreter=$(command -v python3)"
QOR_PREFIX=$own "$cfg" --export "$work/own.reg"
cmp -s "$controller/reference.reg" "$work/own.reg" || fail "the role's own test did not bring the reference"
playbook fails -i plain.ini site.yml -e qor_settings_file=reference.reg -e qor_cfg=
grep -qF "qor_cfg пуст" "$log" || { cat "$log" >&2; fail "an empty qor_cfg was not refused by name"; }
[[ $(outcome "$import_task" plain) == none ]] || fail "with an empty qor_cfg the import still ran"
# A settings folder that is not there, or no absolute path, is refused by name in check mode and in
# a real run alike, and nothing is made; with qor_create_prefix it is made.
for check in yes no; do
  mode=()
  [[ $check == yes ]] && mode=(--check)
  playbook fails -i plain.ini site.yml -e qor_settings_file=reference.reg -e "qor_prefix=$work/newrec" "${mode[@]}"
  grep -qF "qor_prefix $work/newrec: такой папки на узле нет; проверьте имя или задайте qor_create_prefix: true" "$log" ||
    { cat "$log" >&2; fail "a qor_prefix that is not there was not refused by name (check mode: $check)"; }
  [[ $(outcome "$import_task" plain) == none && ! -e $work/newrec ]] || fail "a qor_prefix that is not there was made"
done
playbook fails -i plain.ini site.yml -e qor_settings_file=reference.reg -e qor_prefix=relrec
grep -qF "qor_prefix relrec: нужен абсолютный путь" "$log" || { cat "$log" >&2; fail "a relative qor_prefix was not refused"; }
playbook fails -i plain.ini site.yml -e qor_settings_file=reference.reg -e '{"qor_prefix": ["/x"]}'
grep -qF "нужен абсолютный путь к папке настроек" "$log" && [[ $(outcome "$import_task" plain) == none ]] ||
  { cat "$log" >&2; fail "a list as qor_prefix was not refused"; }
playbook -i plain.ini site.yml -e qor_settings_file=reference.reg -e "qor_prefix=$work/newrec" -e qor_create_prefix=true
[[ -f $work/newrec/hklm.reg ]] || fail "qor_create_prefix did not make the settings folder"
# File names as given: a $ in qor_settings_file is part of the name; a folder is no regular file,
# said as a plain failure of the task.
cp "$controller/reference.reg" "$controller/ref\$HOME.reg"
fresh_store "$plain"
playbook -i plain.ini site.yml -e 'qor_settings_file=ref$HOME.reg'
expect_outcome "$import_task" plain "ok true" "a \$ in qor_settings_file"
mkdir -p "$controller/somefolder.reg"
playbook fails -i plain.ini site.yml -e qor_settings_file=somefolder.reg
[[ $(failure_msg "$import_task" plain) == "qor_import: $controller/somefolder.reg: это не обычный файл" ]] ||
  fail "a folder as qor_settings_file: $(failure_msg "$import_task" plain)"
! grep -q "An exception occurred" "$log" || { cat "$log" >&2; fail "a folder as qor_settings_file raised an exception"; }

# Variables where Ansible users set them: two recorders of the group recorders, each with its own
# settings folder in host_vars, the program and qor_force in group_vars. The second keeps COM2 on a
# third table, which the reference lacks: with -e qor_force=false it refuses, and its msg holds
# the remark; with the group's true it takes the file, and the remark is a warning on that host,
# also in the next run, which changes nothing.
mkdir -p "$controller/host_vars" "$controller/group_vars"
printf '[recorders]\nrec1\nrec2\nrec3\n' >"$controller/hosts.ini"
printf 'ansible_connection: local\nansible_python_interpreter: "{{ ansible_playbook_python }}"\nqor_cfg: %s\nqor_force: true\n' \
  "$cfg" >"$controller/group_vars/recorders.yml"
for host in rec1 rec2 rec3; do
  fresh_store "$work/$host"
  printf 'qor_prefix: %s\n' "$work/$host" >"$controller/host_vars/$host.yml"
done
printf '\n%s\n"COM2"=hex:%s\n' "$settings_key" "$(record 0 3 80 25 0)" >>"$work/rec2/hklm.reg"
remark="у порта COM2 выбрана таблица 3, а таблиц всего 2"
playbook fails -i hosts.ini -l rec1,rec2 "$ansible/settings-linux.yml" -e qor_settings_file=reference.reg -e qor_force=false
expect_outcome "$import_task" rec1 "ok true" "unforced, rec1"
[[ $(failure_msg "$import_task" rec2) == *"не прошли бы проверку"*$'\n'"замечание: $remark"* ]] ||
  fail "the refusal's msg lacks the remark: $(failure_msg "$import_task" rec2)"
for run in forced again; do
  playbook -i hosts.ini -l rec1,rec2 "$ansible/settings-linux.yml" -e qor_settings_file=reference.reg
  expect_outcome "$import_task" rec1 "ok false" "$run, rec1"
  expect_outcome "$import_task" rec2 "ok $([[ $run == forced ]] && echo true || echo false)" "$run, rec2"
  grep -qF "[WARNING]: rec2: замечание: $remark" "$log" || { cat "$log" >&2; fail "$run: the remark is no warning"; }
  ! grep -q "WARNING\]: rec1" "$log" || { cat "$log" >&2; fail "$run: rec1 has no remark to warn of"; }
done
QOR_PREFIX=$work/rec1 "$cfg" --export "$work/rec1.reg"
cmp "$controller/reference.reg" "$work/rec1.reg" || fail "per-host variables: rec1 differs from the reference"
QOR_PREFIX=$work/rec2 "$cfg" --show | grep -q '^COM2: подключён, камера 1, таблица 3' ||
  fail "per-host variables: rec2 lost the port the reference does not name"

# The inventory of the three, rec3 never configured: a JSON file each and one CSV row each, with
# rec2's remark counted. What an earlier run left in their place is replaced.
mkdir -p "$controller/inventory"
echo stale >"$controller/inventory/rec1.json"
echo stale >"$controller/inventory/recorders.csv"
playbook -i hosts.ini "$ansible/inventory-linux.yml" -e qor_inventory_dir=inventory
python3 - "$controller/inventory" "$remark" <<'PY'
import csv, json, os, sys
folder, remark = sys.argv[1], sys.argv[2]
shown = {host: json.load(open(os.path.join(folder, host + ".json"), encoding="utf-8")) for host in ("rec1", "rec2", "rec3")}
com1 = shown["rec1"]["ports"][0]
assert (com1["name"], com1["connected"], com1["camera"], com1["table"], com1["baud"], com1["corner"]) == \
    ("COM1", True, 2, 2, 19200, "rightTop"), com1
assert shown["rec1"]["configured"] is True and shown["rec1"]["remarks"] == [], shown["rec1"]
assert shown["rec2"]["remarks"] == [remark], shown["rec2"]
assert shown["rec3"]["configured"] is False and shown["rec3"]["tablesCount"] == 0, shown["rec3"]
assert [(p["name"], p["connected"]) for p in shown["rec3"]["ports"]] == [("COM1", False), ("COM2", False)], shown["rec3"]
with open(os.path.join(folder, "recorders.csv"), encoding="utf-8", newline="") as table:
    rows = list(csv.DictReader(table))
assert [(r["host"], r["configured"], r["remarks"], r["tablesCount"]) for r in rows] == \
    [("rec1", "true", "0", "2"), ("rec2", "true", "1", "2"), ("rec3", "false", "0", "0")], rows
assert rows[0]["connectedPorts"] == "COM1: камера 2, таблица 2, 19200 бод", rows[0]
assert rows[2]["connectedPorts"] == "", rows[2]
PY
[[ ! -e /inventory ]] || fail "the inventory wrote /inventory"

# qor_exact: rec2, which kept its COM2 through the merge, becomes exactly the reference (in check
# mode nothing is written), and a second run changes nothing.
cp "$work/rec2/hklm.reg" "$work/rec2.before"
playbook -i hosts.ini -l rec2 "$ansible/settings-linux.yml" -e qor_settings_file=reference.reg -e qor_exact=true --check
expect_outcome "$import_task" rec2 "ok true" "qor_exact, check mode"
cmp -s "$work/rec2.before" "$work/rec2/hklm.reg" || fail "qor_exact in check mode wrote the settings"
for run in exact again; do
  playbook -i hosts.ini -l rec2 "$ansible/settings-linux.yml" -e qor_settings_file=reference.reg -e qor_exact=true
  expect_outcome "$import_task" rec2 "ok $([[ $run == exact ]] && echo true || echo false)" "qor_exact $run, rec2"
done
QOR_PREFIX=$work/rec2 "$cfg" --export "$work/rec2.reg"
cmp "$controller/reference.reg" "$work/rec2.reg" || fail "qor_exact: rec2 differs from the reference"
# Drift: with qor_reference_file each host's JSON says whether it matches the reference and what
# an exact import would change, and the CSV has the column; nothing is written to the recorders.
before_drift=$(cat "$work/rec1/hklm.reg" "$work/rec2/hklm.reg" "$work/rec3/hklm.reg" | sha256sum)
playbook -i hosts.ini "$ansible/inventory-linux.yml" -e qor_inventory_dir=drift -e qor_reference_file=reference.reg
[[ $(cat "$work/rec1/hklm.reg" "$work/rec2/hklm.reg" "$work/rec3/hklm.reg" | sha256sum) == "$before_drift" ]] ||
  fail "the comparison with the reference wrote to a recorder"
python3 - "$controller/drift" <<'PY'
import csv, json, os, sys
folder = sys.argv[1]
shown = {host: json.load(open(os.path.join(folder, host + ".json"), encoding="utf-8")) for host in ("rec1", "rec2", "rec3")}
assert shown["rec2"]["matchesReference"] is True and shown["rec2"]["differences"] == [], shown["rec2"]
assert shown["rec3"]["matchesReference"] is False, shown["rec3"]
assert any(line.startswith("COM1: нет записи → камера 2") for line in shown["rec3"]["differences"]), shown["rec3"]
with open(os.path.join(folder, "recorders.csv"), encoding="utf-8", newline="") as table:
    rows = {row["host"]: row["matchesReference"] for row in csv.DictReader(table)}
assert rows["rec2"] == "true" and rows["rec3"] == "false", rows
PY

# A host name that is no file name in the inventory folder is refused by name, and nothing is
# written outside the folder; a cell that a spreadsheet would run as a formula (a port the
# recorder's port list names "=1+1") stays text.
mkdir -p "$work/odd"
printf '%s\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"\\\\Device\\\\Serial0"="=1+1"\n\n%s\n"TablesCount"=dword:00000002\n"Table-1"=hex:%s\n"Table-2"=hex:%s\n"=1+1"=hex:%s\n' \
  "$header" "$settings_key" "$(table 41)" "$(table 42)" "$(record 1 2 00 4b 3)" >"$work/odd/hklm.reg"
printf '[recorders]\nodd\n../../escaped\n' >"$controller/odd.ini"
printf 'qor_prefix: %s\n' "$work/odd" >"$controller/host_vars/odd.yml"
playbook fails -i odd.ini "$ansible/inventory-linux.yml" -e qor_inventory_dir=odd-inventory
grep -qF '../../escaped: имя узла не годится в имя файла в odd-inventory' "$log" || { cat "$log" >&2; fail "a host name that leaves the inventory folder was not refused by name"; }
[[ ! -e $work/escaped.json && ! -e $controller/escaped.json ]] || fail "the inventory wrote outside its folder"
grep -qxF '"odd","true","0","2","'"'"'=1+1: камера 2, таблица 2, 19200 бод","",""' "$controller/odd-inventory/recorders.csv" ||
  { cat "$controller/odd-inventory/recorders.csv" >&2; fail "a cell that starts a formula is not kept as text"; }

# A recorder that cannot be read (rec3's store damaged): its JSON is replaced by an error record,
# its CSV row says why, and the host fails; the others are as before.
printf 'not a store\n' >"$work/rec3/hklm.reg"
playbook fails -i hosts.ini "$ansible/inventory-linux.yml" -e qor_inventory_dir=inventory
python3 - "$controller/inventory" <<'PY'
import csv, json, os, sys
folder = sys.argv[1]
record = json.load(open(os.path.join(folder, "rec3.json"), encoding="utf-8"))
assert list(record) == ["error"] and "hklm.reg" in record["error"], record
with open(os.path.join(folder, "recorders.csv"), encoding="utf-8", newline="") as table:
    rows = {row["host"]: row for row in csv.DictReader(table)}
assert list(rows) == ["rec1", "rec2", "rec3"], rows
assert rows["rec3"]["error"] == record["error"] and rows["rec3"]["configured"] == "", rows["rec3"]
assert rows["rec1"]["error"] == "" and rows["rec1"]["configured"] == "true", rows["rec1"]
PY
[[ $(failure_msg "A recorder that could not be read fails" rec3) == *hklm.reg* ]] ||
  fail "the unreadable recorder does not fail with its reason"

echo "Fleet playbooks as installed, without PWD: check mode changes nothing and leaves nothing, first run changed, second unchanged, settings equal to the reference, roles: [qor] with its variables checked, per-host variables, a refusal's remark, forced remarks as warnings, the inventory with its CSV and an unconfigured recorder, qor_exact making a recorder the reference's, the drift from the reference reported, host names kept inside the inventory folder, formulas kept out of the CSV, and an unreadable recorder's error record."
