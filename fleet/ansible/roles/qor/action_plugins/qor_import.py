# QorSerialCfg --import on a recorder, as one task. The .reg file is taken from the controller and
# put into the task's own temporary folder on the host, which Ansible removes when the task ends,
# in check mode and on failure too: nothing is left on the recorder. The command runs through the
# command module of the host's kind (ansible.builtin.command on Linux, ansible.windows.win_command
# on Windows), with --dry-run in check mode or when asked.
#
# The task is "changed" unless the program said "без изменений". What the checks before save find
# ("замечание: ..." lines) is never hidden: on a forced or unchanged import each remark is an
# Ansible warning naming the host, and a refusal's msg holds the remarks themselves. With --diff
# the changes are shown as the program lists them, a line per table, port or value.
from __future__ import annotations

import os
import shutil
import tempfile

from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase

UNCHANGED = "без изменений"
REMARK = "замечание: "
# What the program adds after the change lines: not part of the diff.
TRAILERS = ("настройки записаны", "--dry-run: ничего не записано")


def host_is_windows(action, task_vars):
    """Whether the host is a Windows one: by its facts, or as Ansible itself tells by the shell its
    connection speaks (PowerShell, or cmd as Windows' OpenSSH server has it by default)."""
    facts = task_vars.get("ansible_facts") or {}
    if facts.get("os_family") == "Windows":
        return True
    return bool(getattr(action._connection._shell, "_IS_WINDOWS", False))


class ActionModule(ActionBase):
    TRANSFERS_FILES = True
    _supports_check_mode = True
    _VALID_ARGS = frozenset(("cfg", "src", "force", "exact", "dry_run"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        del tmp
        _, args = self.validate_argument_spec(
            argument_spec={
                "cfg": {"type": "str", "required": True},
                # A file name as given: no $VAR or ~ in it is expanded ("path" would).
                "src": {"type": "str", "required": True},
                "force": {"type": "bool", "default": False},
                "exact": {"type": "bool", "default": False},
                "dry_run": {"type": "bool", "default": False},
            }
        )
        # A relative name is taken from the folder ansible-playbook runs in (its real working
        # directory, not $PWD, which a cron job or a CI runner may lack or carry stale).
        src = os.path.abspath(args["src"])
        if not os.path.lexists(src):
            return {**result, "failed": True, "changed": False, "msg": f"qor_import: {src}: файла нет на управляющей машине"}
        if not os.path.isfile(src):
            return {**result, "failed": True, "changed": False, "msg": f"qor_import: {src}: это не обычный файл"}
        host = task_vars.get("inventory_hostname", "?")
        try:
            tmpdir = self._connection._shell.tmpdir or self._make_tmp_path()
            remote = self._connection._shell.join_path(tmpdir, "qor-settings.reg")
            # A connection may expand $VAR and ~ in the name it is given (the local one does):
            # it gets a copy under a name of the plugin's own.
            with tempfile.TemporaryDirectory(prefix="qor-") as local:
                copy = os.path.join(local, "qor-settings.reg")
                shutil.copyfile(src, copy)
                self._transfer_file(copy, remote)
            self._fixup_perms2((tmpdir, remote))
            argv = [args["cfg"], "--import", remote]
            if args["force"]:
                argv.append("--force")
            if args["exact"]:
                argv.append("--exact")
            checking = self._task.check_mode
            if args["dry_run"] or checking:
                argv.append("--dry-run")
            module = "ansible.windows.win_command" if host_is_windows(self, task_vars) else "ansible.legacy.command"
            # The command module would skip itself in check mode; --dry-run is what keeps the
            # settings untouched then.
            self._task.check_mode = False
            try:
                ran = self._execute_module(module_name=module, module_args={"argv": argv}, task_vars=task_vars)
            finally:
                self._task.check_mode = checking
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)

        result.update(ran)
        lines = [line.rstrip("\r") for line in to_text(ran.get("stdout", "")).split("\n") if line.strip()]
        remarks = [line[len(REMARK):] for line in lines if line.startswith(REMARK)]
        result["remarks"] = remarks
        if ran.get("rc") != 0 or ran.get("failed"):
            said = to_text(ran.get("stderr", "")).replace("\r", "").strip() or ran.get("msg") or "QorSerialCfg --import failed"
            said = said.replace(remote, src)  # the file by the name the user gave, not the passing one
            result["failed"] = True
            result["changed"] = False
            result["msg"] = "\n".join([said] + [REMARK + remark for remark in remarks])
            return result
        result["warnings"] = list(ran.get("warnings", [])) + [f"{host}: {REMARK}{remark}" for remark in remarks]
        result["changed"] = bool(lines) and lines[0] != UNCHANGED
        if result["changed"]:
            changes = [line for line in lines if not line.startswith(REMARK) and line not in TRAILERS]
            result["diff"] = {"prepared": "\n".join(changes) + "\n"}
        return result
