#!/usr/bin/env bash
# The fleet playbooks judged by ansible-lint; the Linux ones run by ansible-core against this
# machine, with settings folders of their own: a reference recorder's export goes onto a fresh recorder twice (the first run changes
# it, the second finds nothing to do), the settings exported there are then byte for byte the
# reference's, and the inventory playbook writes what --show --json says.
# Usage: scripts/test-fleet.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
cfg=$build/ui/QorSerialCfg

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
reference=$work/reference
target=$work/target
mkdir -p "$reference" "$target"

# The reference recorder: two ports, COM1 on camera 2 with the second table; the fresh one has
# the same ports and nothing else.
ports='[HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM]
"\\Device\\Serial0"="COM1"
"\\Device\\Serial1"="COM2"
'
table() { local byte=$1 out="" k; for ((k = 0; k < 256; ++k)); do out+="${out:+,}$byte"; done; printf '%s' "$out"; }
printf 'Windows Registry Editor Version 5.00\n\n%s\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"TablesCount"=dword:00000002\n"Table-1"=hex:%s\n"Table-2"=hex:%s\n"COM1"=hex:01,00,00,00,02,00,00,00,00,4b,00,00,08,00,00,00,00,00,00,00,00,00,00,00,03,00,00,00\n' \
  "$ports" "$(table 41)" "$(table 42)" > "$reference/hklm.reg"
printf 'Windows Registry Editor Version 5.00\n\n%s' "$ports" > "$target/hklm.reg"
QOR_PREFIX=$reference "$cfg" --export "$work/reference.reg"

# The playbooks and their role as ansible-lint's production profile judges them, the Windows
# playbook with the ansible.windows collection that Debian's ansible package brings.
(cd fleet/ansible && ansible-lint --offline --profile production --nocolor settings-linux.yml inventory-linux.yml \
  settings-windows.yml roles/qor >"$work/lint.log" 2>&1) || { cat "$work/lint.log" >&2; echo "ansible-lint found faults" >&2; exit 1; }

# Only what ansible-core itself ships: collections installed on this machine stay hidden, so that
# one the tests need but the install step lacks fails here too. The task outcomes come from the
# tests' own notification callback, written to a file per run.
export ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false ANSIBLE_COLLECTIONS_PATH=$work/no-collections
export ANSIBLE_CALLBACK_PLUGINS=$PWD/tests/fleet/callback_plugins ANSIBLE_CALLBACKS_ENABLED=task_outcomes
export ANSIBLE_LOCALHOST_WARNING=false ANSIBLE_INVENTORY_UNPARSED_WARNING=false
outcomes=$work/outcomes.json
run_playbook() {
  rm -f "$outcomes"
  QOR_TASK_OUTCOMES=$outcomes ansible-playbook -i localhost, -c local "$@" >"$work/playbook.log" ||
    { cat "$work/playbook.log" >&2; echo "ansible-playbook $* failed" >&2; exit 1; }
}
# Whether the import task changed the recorder in the last run ("true" or "false").
import_changed() {
  python3 - "$outcomes" <<'PY2'
import json, sys
outcome = json.load(open(sys.argv[1], encoding="utf-8"))["Import them"]["localhost"]
assert outcome["status"] == "ok", outcome
print(str(outcome["changed"]).lower())
PY2
}
settings=(fleet/ansible/settings-linux.yml -e "qor_hosts=localhost" -e "qor_settings_file=$work/reference.reg"
          -e "qor_cfg=$cfg" -e "qor_prefix=$target" -e "qor_remote_file=$work/remote.reg")

run_playbook "${settings[@]}" --check --diff
dry=$(import_changed)
# --diff shows the settings' changes as text, not a binary file's notice.
grep -q '^COM1: нет записи → камера 2, таблица 2, 19200 бод' "$work/playbook.log" && ! grep -q 'binary' "$work/playbook.log" ||
  { cat "$work/playbook.log" >&2; echo "check mode with --diff: no readable diff of the settings" >&2; exit 1; }
[[ $dry == true ]] || { echo "check mode: the import should say it would change" >&2; exit 1; }
cmp -s "$target/hklm.reg" <(printf 'Windows Registry Editor Version 5.00\n\n%s' "$ports") ||
  { echo "check mode wrote the settings" >&2; exit 1; }

run_playbook "${settings[@]}"
first=$(import_changed)
[[ $first == true ]] || { echo "first run: the import should report a change, got $first" >&2; exit 1; }
stamp=$(stat -c %Y.%y "$target/hklm.reg")
run_playbook "${settings[@]}"
second=$(import_changed)
[[ $second == false ]] || { echo "second run: the import should change nothing, got $second" >&2; exit 1; }
[[ $(stat -c %Y.%y "$target/hklm.reg") == "$stamp" ]] || { echo "second run rewrote the store" >&2; exit 1; }
QOR_PREFIX=$target "$cfg" --export "$work/target.reg"
cmp "$work/reference.reg" "$work/target.reg" || { echo "the recorder's settings differ from the reference" >&2; exit 1; }

# Variables where Ansible users set them: two recorders of the group recorders, each with its
# own settings folder and remote file in host_vars, the program and qor_force in group_vars. The
# second keeps a port on a third table, which the reference lacks, so it takes the reference only
# when forced: with -e qor_force=false it refuses, with the group's true it takes it.
vars_inventory=$work/vars-inventory
mkdir -p "$vars_inventory/host_vars" "$vars_inventory/group_vars"
printf '[recorders]\nrec1\nrec2\n' > "$vars_inventory/hosts.ini"
printf 'ansible_connection: local\nansible_python_interpreter: "{{ ansible_playbook_python }}"\nqor_cfg: %s\nqor_force: true\n' \
  "$cfg" > "$vars_inventory/group_vars/recorders.yml"
for host in rec1 rec2; do
  mkdir -p "$work/$host"
  printf 'qor_prefix: %s\nqor_remote_file: %s\n' "$work/$host" "$work/$host-remote.reg" > "$vars_inventory/host_vars/$host.yml"
  printf 'Windows Registry Editor Version 5.00\n\n%s' "$ports" > "$work/$host/hklm.reg"
done
printf '\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n"COM2"=hex:00,00,00,00,03,00,00,00,80,25,00,00,08,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00\n' \
  >> "$work/rec2/hklm.reg"
default_remote=$(stat -c %Y /var/tmp/qor-settings.reg 2>/dev/null || echo none)
if QOR_TASK_OUTCOMES=$outcomes ansible-playbook -i "$vars_inventory/hosts.ini" fleet/ansible/settings-linux.yml \
     -e "qor_settings_file=$work/reference.reg" -e qor_force=false >"$work/playbook.log"; then
  cat "$work/playbook.log" >&2; echo "per-host variables: rec2 took settings that fail the checks unforced" >&2; exit 1
fi
run_playbook -i "$vars_inventory/hosts.ini" fleet/ansible/settings-linux.yml -e "qor_settings_file=$work/reference.reg"
python3 - "$outcomes" <<'PY'
import json, sys
outcome = json.load(open(sys.argv[1], encoding="utf-8"))["Import them"]
assert outcome["rec1"] == {"status": "ok", "changed": False}, outcome  # took it in the unforced run
assert outcome["rec2"] == {"status": "ok", "changed": True}, outcome
PY
for host in rec1 rec2; do
  [[ -f $work/$host-remote.reg ]] || { echo "per-host variables: $host's file is not where its host_vars say" >&2; exit 1; }
done
[[ $(stat -c %Y /var/tmp/qor-settings.reg 2>/dev/null || echo none) == "$default_remote" ]] ||
  { echo "per-host variables: a recorder's file went to the default place" >&2; exit 1; }
QOR_PREFIX=$work/rec1 "$cfg" --export "$work/rec1.reg"
cmp "$work/reference.reg" "$work/rec1.reg" || { echo "per-host variables: rec1 differs from the reference" >&2; exit 1; }
QOR_PREFIX=$work/rec2 "$cfg" --show | grep -q '^COM2: подключён, камера 1, таблица 3' ||
  { echo "per-host variables: rec2 lost the port the reference does not name" >&2; exit 1; }

run_playbook fleet/ansible/inventory-linux.yml -e "qor_hosts=localhost" -e "qor_cfg=$cfg" -e "qor_prefix=$target" \
  -e "qor_inventory_dir=$work/inventory"
python3 - "$work/inventory/localhost.json" <<'PY'
import json, sys
facts = json.load(open(sys.argv[1]))
com1 = facts["ports"][0]
assert facts["tablesCount"] == 2, facts
assert (com1["name"], com1["connected"], com1["camera"], com1["table"], com1["baud"], com1["corner"]) == \
    ("COM1", True, 2, 2, 19200, "rightTop"), com1
assert facts["configured"] is True, facts
PY

# A recorder nobody has configured yet: the inventory records it as such, with its ports.
fresh=$work/fresh
mkdir -p "$fresh"
printf 'Windows Registry Editor Version 5.00\n\n%s' "$ports" > "$fresh/hklm.reg"
run_playbook fleet/ansible/inventory-linux.yml -e "qor_hosts=localhost" -e "qor_cfg=$cfg" -e "qor_prefix=$fresh" \
  -e "qor_inventory_dir=$work/inventory-fresh"
python3 - "$work/inventory-fresh/localhost.json" <<'PY'
import json, sys
facts = json.load(open(sys.argv[1]))
assert facts["configured"] is False, facts
assert [(p["name"], p["connected"]) for p in facts["ports"]] == [("COM1", False), ("COM2", False)], facts
assert facts["tablesCount"] == 0, facts
PY
echo "Fleet playbooks: first run changed, second unchanged, settings equal to the reference, a readable --check --diff, per-host variables, inventory written, an unconfigured recorder inventoried."
