#pragma once

#include "Desktop/Toolkit/ObservableObject.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Nirk::ZStdTool::ViewModels {

// The settings dialog's content: a copy of the game path being edited, and
// whether the dictionary archive is found below it. Nothing is stored here.
class SettingsViewModel : public Toolkit::ObservableObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings command for each showing")
    Q_PROPERTY(QString GamePath READ GamePath WRITE SetGamePath NOTIFY GamePathChanged)
    Q_PROPERTY(bool ArchiveFound READ ArchiveFound NOTIFY ArchiveFoundChanged)
    Q_PROPERTY(QString ArchiveStatus READ ArchiveStatus NOTIFY ArchiveStatusChanged)

public:
    explicit SettingsViewModel(const QString& gamePath, QObject* parent = nullptr);

    QString GamePath() const { return _gamePath; }
    // Kept exactly as given; only the archive line follows it.
    void SetGamePath(const QString& value);
    bool ArchiveFound() const { return _archiveFound; }
    QString ArchiveStatus() const { return _archiveStatus; }

    // The Browse button beside the box: a folder picker; the chosen folder
    // replaces the text.
    Q_INVOKABLE void Browse();
    QCoro::Task<> BrowseAsync();


signals:
    void GamePathChanged();
    void ArchiveFoundChanged();
    void ArchiveStatusChanged();

private:
    QString _gamePath;
    bool _archiveFound = false;
    QString _archiveStatus;
};

} // namespace Nirk::ZStdTool::ViewModels
