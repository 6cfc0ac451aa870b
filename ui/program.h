// The configurator's long-lived windows, made in their order: MainForm (whose creation loads the
// settings), then CamDlg, ParamDlg, TableDlg and WriteVideoDlg. The entry runs them; the tests
// drive them.
#pragma once

#include <memory>

#include "ui/main_form.h"
#include "ui/value_dialogs.h"

namespace qor::ui {

struct Program {
  // `serialRoots`: where the port tools find the devices behind COM names (Linux).
  explicit Program(RegistryBackend& backend, const SerialPortRoots& serialRoots = {})
      : MainForm(std::make_unique<TMainForm>(backend)),
        CamDlg(std::make_unique<TCamDlg>()),
        ParamDlg(std::make_unique<TParamDlg>()),
        TableDlg(std::make_unique<TTableDlg>()),
        WriteVideoDlg(std::make_unique<TWriteVideoDlg>()) {
    MainForm->SetDialogs({CamDlg.get(), ParamDlg.get(), TableDlg.get(), WriteVideoDlg.get()});
    MainForm->SetSerialRoots(serialRoots);
  }

  std::unique_ptr<TMainForm> MainForm;
  std::unique_ptr<TCamDlg> CamDlg;
  std::unique_ptr<TParamDlg> ParamDlg;
  std::unique_ptr<TTableDlg> TableDlg;
  std::unique_ptr<TWriteVideoDlg> WriteVideoDlg;
};

}  // namespace qor::ui
